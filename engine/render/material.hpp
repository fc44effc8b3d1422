// Materials and the components that draw a mesh with one.
//
// `StandardMaterial` is the physically based material. `ExtendedMaterial<E>`
// keeps a standard material and adds what the extension E declares:
//
//   struct TerrainLayers {
//       engine::Handle<engine::Image> layer1, ...;
//       // Textures by binding; the name is the sampler uniform in the shader,
//       // and each texture is sampled with its image's own sampler.
//       void texture_bindings(std::vector<engine::MaterialTexture>& out) const {
//           out.push_back({100, 101, "layer1_texture", layer1});
//       }
//       // Main-pass fragment shader (a ShaderLibrary name or "embedded://..." address).
//       static std::string fragment_shader() { return "embedded://velmora_game/terrain.wesl"; }
//       // Optional: the depth prepass's fragment shader; without it the standard one.
//       // static std::string prepass_fragment_shader();
//   };
//   app.add_plugins(engine::MaterialPlugin<engine::ExtendedMaterial<TerrainLayers>>{});
//
// A replacement fragment shader is GLSL 330 and reuses the standard pieces:
//
//   #include "engine/pbr_functions.glsl"   // material input, alpha discard, lighting, fog
//   uniform sampler2D layer1_texture;
//   #ifndef PREPASS_PIPELINE
//   out vec4 out_color;
//   #endif
//   void main() {
//       PbrInput pbr = pbr_input_from_standard_material(gl_FrontFacing);
//       ... change pbr.material.base_color ...
//       pbr.material.base_color = alpha_discard(pbr.material, pbr.material.base_color);
//   #ifndef PREPASS_PIPELINE
//       out_color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
//   #endif
//   }
//
// The shader is compiled twice: with PREPASS_PIPELINE defined for the depth
// prepass (no colour output, no lighting functions) and without it. Besides
// the pieces above it sees the mesh vertex shader's outputs `world_position`,
// `world_normal`, `uv` (first texture coordinate) and `vertex_color`, the
// standard material's uniforms in `material`, and the view's data in `view`
// (engine/render/shaders/*.glsl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/color.hpp"
#include "engine/render/gl_renderer.hpp"
#include "engine/render/mesh.hpp"

namespace engine {

struct StandardMaterial {
    Color base_color = Color::WHITE;  // multiplied by the texture and the vertex colour
    Handle<Image> base_color_texture;  // none: white
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    float alpha_cutoff = 0.5f;  // for AlphaMode::Mask
    bool double_sided = false;  // back faces lit with the flipped normal
    std::optional<Face> cull_mode = Face::Back;
    bool unlit = false;
    bool fog_enabled = true;
};

// An extension texture: its bindings and the sampler uniform that reads it.
struct MaterialTexture {
    std::uint32_t texture_binding = 0;
    std::uint32_t sampler_binding = 0;
    std::string name;
    Handle<Image> image;
};

template <class E>
struct ExtendedMaterial {
    StandardMaterial base;
    E extension;
};

// The mesh an entity draws, with the material in MeshMaterial3d<M>.
struct Mesh3d {
    Handle<Mesh> handle;
};

template <class M>
struct MeshMaterial3d {
    Handle<M> handle;
};

namespace render {

// What materials need while being turned into draw state: images on the GPU
// (uploaded on first use) and shader sources. Defined in render_plugin.cpp.
class MaterialContext {
public:
    virtual ~MaterialContext() = default;
    // Null when the handle names no loaded image; `ready` is then false.
    virtual const GpuImage* image(const Handle<Image>& handle) = 0;
    // Makes an "embedded://..." shader source available by that name.
    virtual void ensure_shader(const std::string& name) = 0;
    // The renderer's number for a sampler uniform name (TextureBinding::slot); 0: none.
    virtual std::uint32_t sampler_slot(const std::string& uniform) {
        (void)uniform;
        return 0;
    }
};

// Fills the draw state of a material; false while one of its images is
// missing (the mesh is then not drawn this frame).
bool prepare_material(const StandardMaterial& material, MaterialContext& context, DrawMaterial& out);

template <class E>
bool prepare_material(const ExtendedMaterial<E>& material, MaterialContext& context, DrawMaterial& out) {
    if (!prepare_material(material.base, context, out)) {
        return false;
    }
    std::vector<MaterialTexture> textures;
    material.extension.texture_bindings(textures);
    std::stable_sort(textures.begin(), textures.end(),
                     [](const MaterialTexture& a, const MaterialTexture& b) {
                         return a.texture_binding < b.texture_binding;
                     });
    for (const MaterialTexture& t : textures) {
        const GpuImage* image = context.image(t.image);
        if (!image) {
            return false;
        }
        out.textures.push_back(TextureBinding{t.name, image, context.sampler_slot(t.name)});
    }
    if constexpr (requires { E::fragment_shader(); }) {
        out.fragment_shader = E::fragment_shader();
        context.ensure_shader(out.fragment_shader);
    }
    if constexpr (requires { E::prepass_fragment_shader(); }) {
        out.prepass_fragment_shader = E::prepass_fragment_shader();
        context.ensure_shader(out.prepass_fragment_shader);
    }
    return true;
}

// Last: collects the draws of every mesh entity with a material of type M.
template <class M>
void extract_meshes(World& world);

// Last, before the material extraction: context, uploads bookkeeping.
void prepare(World& world);
// Last, after it: draws every camera, takes screenshots, presents windows.
void render_frame(World& world);

}  // namespace render

// Registers the asset store of M and draws the meshes that use it.
template <class M>
class MaterialPlugin : public Plugin {
public:
    std::string name() const override {
        return std::string("engine::render::MaterialPlugin<") + typeid(M).name() + ">";
    }
    void build(App& app) override {
        app.init_asset<M>();
        app.add_systems(
            Last, system(&render::extract_meshes<M>).after(&render::prepare).before(&render::render_frame));
    }
};

}  // namespace engine

#include "engine/render/extract.hpp"
