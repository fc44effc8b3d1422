// The renderer as a plugin: registers meshes, standard materials, inverse
// bind poses, the clear colour and ambient light, and draws every active 3D
// camera in Last: into its window (through the window system's context) or
// into its image. Without a window system it renders headless through EGL.
#pragma once

#include <string>

#include "engine/app/plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/screenshot.hpp"
#include "engine/render/skinning.hpp"

namespace engine {

class RenderPlugin : public Plugin {
public:
    std::string name() const override { return "engine::render::RenderPlugin"; }
    void build(App& app) override;
};

namespace render {

// Figures of the last rendered frame.
struct FrameStats {
    std::uint32_t cameras = 0;
    DrawStats draws;
};

// Adds a GLSL source that materials can name (for example a shader kept as a
// file of the program); "embedded://..." addresses are found on their own.
void add_shader(World& world, std::string name, std::string source);

}  // namespace render

}  // namespace engine
