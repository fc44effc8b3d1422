// Model sub-meshes to meshes and materials: the blend rule and registration.
#include <gtest/gtest.h>

#include "world/model/model.hpp"

namespace {

using engine::AlphaMode;

// Checks how a model's sub-meshes become engine meshes and materials: which alpha mode a blend
// number gives, which material settings are fixed, and how texture indices become image handles.
// The tests build tiny models from the sub_mesh and image helpers, pass them to
// build_model_materials or register_model, and look the returned handles up in a set of asset
// stores. The last test covers two helpers on plain lists, texture_slot and swap_winding.
terrain::SubMesh sub_mesh(std::size_t texture, std::uint16_t blend, bool unlit) {
    terrain::SubMesh s;
    s.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    s.mesh.indices = {0, 2, 1};
    s.texture = texture;
    s.blend = blend;
    s.unlit = unlit;
    return s;
}

// One opaque grey pixel. The value tells images apart, or makes two of them equal on purpose.
engine::Image image(std::uint8_t value) {
    engine::Image i;
    i.width = i.height = 1;
    i.data = {value, value, value, 255};
    return i;
}

// The stores that registration fills. Each test makes its own, so counts start at zero, and a
// handle must be looked up in the store that issued it.
struct Stores {
    engine::Assets<engine::Image> images;
    engine::Assets<engine::Mesh> meshes;
    engine::Assets<engine::StandardMaterial> materials;
};

}  // namespace

TEST(ModelMaterial, BlendNumberChoosesTheAlphaMode) {
    // Numbers from 7 up to the largest 16-bit value, as sampled here, give Add, so an unknown
    // blend number still draws instead of failing.
    const std::pair<std::uint16_t, AlphaMode> cases[] = {
        {0, AlphaMode::Opaque}, {1, AlphaMode::Mask},     {2, AlphaMode::Blend},    {3, AlphaMode::Add},
        {4, AlphaMode::Add},    {5, AlphaMode::Multiply}, {6, AlphaMode::Multiply}, {7, AlphaMode::Add},
        {100, AlphaMode::Add},  {65535, AlphaMode::Add},
    };
    for (auto [blend, mode] : cases) {
        SCOPED_TRACE(blend);
        EXPECT_EQ(terrain::alpha_mode_for_blend(blend), mode);
        EXPECT_EQ(terrain::model_material(blend, false, {}).alpha_mode, mode);
    }
    // Blend 1 is the masked mode, where the cutoff decides which pixels are drawn.
    EXPECT_EQ(terrain::model_material(1, false, {}).alpha_cutoff, 0.5f);
}

TEST(ModelMaterial, EveryMaterialIsRoughDoubleSidedAndUnculled) {
    Stores s;
    // Two images with the sub-mesh asking for index 1, so that simply taking the first image would
    // be noticed.
    std::vector<engine::Handle<engine::Image>> images{s.images.add(image(10)), s.images.add(image(20))};
    for (bool unlit : {false, true}) {
        auto [mesh, material] =
            terrain::build_model_materials(sub_mesh(1, 0, unlit), images, s.meshes, s.materials);
        const engine::StandardMaterial* m = s.materials.get(material);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->base_color_texture, images[1]);
        EXPECT_EQ(m->base_color, engine::Color::WHITE);
        EXPECT_EQ(m->perceptual_roughness, 0.9f);
        EXPECT_EQ(m->reflectance, 0.0f);
        EXPECT_EQ(m->metallic, 0.0f);
        EXPECT_TRUE(m->double_sided);
        // No cull mode means neither side of a triangle is dropped, which goes with double_sided
        // above.
        EXPECT_FALSE(m->cull_mode.has_value());
        EXPECT_EQ(m->unlit, unlit);
        EXPECT_TRUE(m->fog_enabled);
        const engine::Mesh* built = s.meshes.get(mesh);
        ASSERT_NE(built, nullptr);
        // The indices are passed on as they are. The winding was already swapped when the model
        // was read, and a second swap would turn the triangles back.
        EXPECT_EQ(built->indices, (std::vector<std::uint32_t>{0, 2, 1}));
    }
}

TEST(ModelMaterial, ATextureIndexPastTheImagesDrawsUntextured) {
    Stores s;
    std::vector<engine::Handle<engine::Image>> images{s.images.add(image(10))};
    auto [mesh, material] =
        terrain::build_model_materials(sub_mesh(1, 0, false), images, s.meshes, s.materials);
    // Index 1 with a single image gives an invalid handle, so the material simply has no texture.
    EXPECT_FALSE(s.materials.get(material)->base_color_texture.is_valid());
}

// A model with nothing to draw is still registered, because its placed doodads and collision data
// are needed without any mesh.
TEST(ModelMaterial, RegisteringAModelWithoutSubMeshesKeepsDoodadsAndWalls) {
    Stores s;
    terrain::LoadedModel model;
    model.doodads.push_back(wmo::WmoDoodad{engine::Transform::from_xyz(1, 2, 3), 0, "a.mdx"});
    model.collision.push_back({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The model is moved in, so its contents must be read from the returned assets afterwards.
    terrain::ModelAssets assets = terrain::register_model(std::move(model), s.images, s.meshes, s.materials);
    EXPECT_TRUE(assets.sub_meshes.empty());
    ASSERT_EQ(assets.doodads.size(), 1u);
    EXPECT_EQ(assets.doodads[0].name, "a.mdx");
    EXPECT_EQ(assets.collision.size(), 1u);
}

TEST(ModelMaterial, EachModelRegistersItsOwnImages) {
    Stores s;
    std::vector<terrain::ModelAssets> registered;
    // Both rounds register the same content, so any sharing between models would show as a single
    // image.
    for (int k = 0; k < 2; ++k) {
        terrain::LoadedModel model;
        model.textures.push_back(image(42));
        model.sub_meshes.push_back(sub_mesh(0, 2, false));
        model.sub_meshes.push_back(sub_mesh(0, 1, true));
        registered.push_back(terrain::register_model(std::move(model), s.images, s.meshes, s.materials));
    }
    // Two models with one texture each give two images: equal pixels are not merged, and the
    // handles differ.
    EXPECT_EQ(s.images.size(), 2u);
    ASSERT_EQ(registered[0].sub_meshes.size(), 2u);
    const auto* first = s.materials.get(registered[0].sub_meshes[0].second);
    const auto* second = s.materials.get(registered[1].sub_meshes[0].second);
    EXPECT_NE(first->base_color_texture, second->base_color_texture);
    EXPECT_EQ(s.images.get(first->base_color_texture)->data, s.images.get(second->base_color_texture)->data);
    // Both sub-meshes of one model share its image.
    EXPECT_EQ(s.materials.get(registered[0].sub_meshes[1].second)->base_color_texture,
              first->base_color_texture);
    // Sharing the image does not mean sharing the material: this sub-mesh has blend 1, the first
    // has blend 2.
    EXPECT_EQ(s.materials.get(registered[0].sub_meshes[1].second)->alpha_mode, AlphaMode::Mask);
}

TEST(ModelTextures, SlotsAndWinding) {
    std::vector<std::string> paths;
    EXPECT_EQ(terrain::texture_slot(paths, "a.blp"), 0u);
    EXPECT_EQ(terrain::texture_slot(paths, "b.blp"), 1u);
    // A path already in the list returns its existing slot and adds nothing, so two paths remain
    // after three calls.
    EXPECT_EQ(terrain::texture_slot(paths, "a.blp"), 0u);
    EXPECT_EQ(paths.size(), 2u);

    std::vector<std::uint32_t> indices{0, 1, 2, 3, 4, 5, 6, 7};
    terrain::swap_winding(indices);
    // Within each full group of three, the second and third index trade places. The last two, 6
    // and 7, form no full triangle and stay as they are.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 2, 1, 3, 5, 4, 6, 7}));
}
