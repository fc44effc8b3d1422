// The renderer as a plugin: registers meshes, standard materials, inverse
// bind poses, the clear colour and ambient light, and draws every active
// camera in Last: into its window (through the window system's context) or
// into its image. Without a window system it renders headless through EGL.
//
// ================================================================ usage guide
//
//   auto& meshes = world.resource_mut<engine::Assets<engine::Mesh>>().write();
//   auto& materials = world.resource_mut<engine::Assets<engine::StandardMaterial>>().write();
//   engine::StandardMaterial m;
//   m.base_color_texture = image_handle;        // uploaded when first drawn
//   mesh.usage = engine::AssetUsage::RenderOnly; // the store's copy is emptied once uploaded
//   m.alpha_mode = engine::AlphaMode::Blend;    // sorted back to front, no depth writes
//   cmd.spawn(engine::Mesh3d{meshes.add(mesh)},
//   engine::MeshMaterial3d<engine::StandardMaterial>{materials.add(m)},
//             engine::Transform::from_xyz(0, 1, 0), engine::NotShadowCaster{});
//
//   cmd.spawn(engine::Camera3d{}, engine::Transform::from_xyz(0, 2, 5).looking_at({0, 0, 0}, {0, 1, 0}),
//             engine::Tonemapping::None, engine::Exposure{0.0f},
//             engine::DistanceFog{fog_colour, engine::Color::NONE, 8.0f, engine::FogFalloff::linear(50,
//             300)});
//   cmd.spawn(engine::DirectionalLight{sun_colour, 3.7699113f, false},
//             engine::Transform::from_xyz(-1, 2.5f, -1.5f).looking_at({0, 0, 0}, {0, 1, 0}));
//   world.insert_resource(engine::AmbientLight{sky_colour, 2.6548672f, true});
//   world.insert_resource(engine::ClearColor{engine::Color::srgb(0.4f, 0.6f, 0.9f)});
//
// New meshes and images are uploaded when first drawn, as long as the frame's
// engine::LoadBudget lasts (the first of a frame always goes); the rest wait for later
// frames and are not drawn until then.
//
// Light units: with Exposure{0} a directional light of 1.2 pi lux lights a white
// surface facing it to full white, and an ambient brightness of about 2.65 adds
// its colour once.
//
// Rendering into an image instead of the window, and saving it:
//
//   engine::Handle<engine::Image> target = images.add(engine::render_target_image(1280, 720));
//   camera.target = engine::RenderTarget::to_image(target);
//   cmd.entity(cmd.spawn(engine::Screenshot::to_image(target)).id())
//       .observe<engine::ScreenshotCaptured>(engine::save_to_disk("shot.png"));
//
// Skinned meshes: a mesh with joint_indices and joint_weights, plus
// engine::SkinnedMesh{inverse_bindposes_handle, joint_entities}.
// Material extensions: see engine/render/material.hpp.
// ============================================================================
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/app/plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/frame_stats.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/screenshot.hpp"
#include "engine/render/skinning.hpp"

namespace engine {

// Steps drawn over each finished target (window or image) after its cameras and
// before screenshots and presenting, in the order they were added. Higher layers
// (the UI) register their painting here, so the renderer never calls them by name.
struct RenderOverlays {
    using Step = std::function<void(World&, unsigned framebuffer, std::uint32_t width, std::uint32_t height)>;
    std::vector<Step> steps;
};

class RenderPlugin : public Plugin {
public:
    std::string name() const override { return "engine::render::RenderPlugin"; }
    void build(App& app) override;
};

namespace render {

// Adds a GLSL source that materials can name (for example a shader kept as a
// file of the program); "embedded://..." addresses are found on their own.
void add_shader(World& world, std::string name, std::string source);

}  // namespace render

}  // namespace engine
