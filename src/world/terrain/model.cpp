// Model records to assets, and the material rule shared by doodads and world objects.
#include "world/terrain/model.hpp"

#include "data/texture.hpp"

namespace terrain {

namespace {

constexpr float MODEL_ROUGHNESS = 0.9f;
// Model textures carry their own shading; the engine's default sheen would wash them out.
constexpr float MODEL_REFLECTANCE = 0.0f;
constexpr float MASK_CUTOFF = 0.5f;

}  // namespace

tl::expected<LoadedModel, std::string> load_model_textures(UnloadedModel unloaded) {
    LoadedModel model = std::move(unloaded.model);
    model.textures.clear();
    for (const std::string& path : unloaded.texture_paths) {
        auto image = texture::load_blp_image(path);
        if (!image) {
            return tl::unexpected(std::move(image.error()));
        }
        model.textures.push_back(std::move(*image));
    }
    return model;
}

engine::AlphaMode alpha_mode_for_blend(std::uint16_t blend) {
    switch (blend) {
        case 0: return engine::AlphaMode::Opaque;
        case 1: return engine::AlphaMode::Mask;
        case 2: return engine::AlphaMode::Blend;
        case 5:
        case 6: return engine::AlphaMode::Multiply;
        default: return engine::AlphaMode::Add;  // 3, 4 and every number above 6
    }
}

engine::StandardMaterial model_material(std::uint16_t blend, bool unlit,
                                        engine::Handle<engine::Image> texture) {
    engine::StandardMaterial material;
    material.base_color_texture = std::move(texture);
    material.perceptual_roughness = MODEL_ROUGHNESS;
    material.reflectance = MODEL_REFLECTANCE;
    material.alpha_mode = alpha_mode_for_blend(blend);
    material.alpha_cutoff = MASK_CUTOFF;
    // Leaves, fences and banners are single sheets seen from both sides.
    material.double_sided = true;
    material.cull_mode = std::nullopt;
    material.unlit = unlit;
    return material;
}

std::pair<engine::Handle<engine::Mesh>, engine::Handle<engine::StandardMaterial>> build_model_materials(
    SubMesh sub_mesh, const std::vector<engine::Handle<engine::Image>>& images,
    engine::Assets<engine::Mesh>& meshes, engine::Assets<engine::StandardMaterial>& materials) {
    engine::Handle<engine::Mesh> mesh = meshes.add(std::move(sub_mesh.mesh));
    // The readers keep every texture index in range; should one not be, the sub-mesh is
    // drawn untextured rather than read past the list.
    engine::Handle<engine::Image> texture =
        sub_mesh.texture < images.size() ? images[sub_mesh.texture] : engine::Handle<engine::Image>{};
    engine::Handle<engine::StandardMaterial> material =
        materials.add(model_material(sub_mesh.blend, sub_mesh.unlit, std::move(texture)));
    return {std::move(mesh), std::move(material)};
}

ModelAssets register_model(LoadedModel model, engine::Assets<engine::Image>& images,
                           engine::Assets<engine::Mesh>& meshes,
                           engine::Assets<engine::StandardMaterial>& materials) {
    std::vector<engine::Handle<engine::Image>> handles;
    handles.reserve(model.textures.size());
    // Walls are kept apart in `collision`: only the GPU reads textures and meshes again.
    for (engine::Image& image : model.textures) {
        image.usage = engine::AssetUsage::RenderOnly;
        handles.push_back(images.add(std::move(image)));
    }
    ModelAssets assets;
    assets.sub_meshes.reserve(model.sub_meshes.size());
    for (SubMesh& sub_mesh : model.sub_meshes) {
        sub_mesh.mesh.usage = engine::AssetUsage::RenderOnly;
        assets.sub_meshes.push_back(build_model_materials(std::move(sub_mesh), handles, meshes, materials));
    }
    assets.doodads = std::move(model.doodads);
    assets.collision = std::move(model.collision);
    return assets;
}

}  // namespace terrain
