// Materials and the components that draw a mesh with one; the plugin that draws
// the meshes of a material type is in engine/render/material_plugin.hpp.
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
// (engine/src/render/shaders/*.glsl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/color.hpp"
#include "engine/render/alpha_mode.hpp"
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

}  // namespace engine
