// The renderer's resources in the world: the GL side (context, shaders,
// uploaded meshes and images) and the draws collected for this frame.
// Used by the render systems and the material extraction template.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/gl_context.hpp"
#include "render/gl_renderer.hpp"
#include "render/shader_library.hpp"

namespace engine::render {

// Resource. Without a window system it owns a headless EGL context.
struct RenderState {
    RenderState() = default;
    RenderState(RenderState&&) = default;
    RenderState& operator=(RenderState&&) = default;
    ~RenderState();

    std::unique_ptr<HeadlessContext> headless;  // destroyed after the renderer
    std::unique_ptr<ShaderLibrary> shaders = std::make_unique<ShaderLibrary>();
    std::unique_ptr<GlRenderer> renderer;
    bool windowed = false;  // the window shell owns the context
    bool failed = false;  // no context could be had; nothing is drawn
    bool ready = false;  // the context is current for this frame's drawing
    // Asset versions, bumped on Modified events so the GPU copy is redone.
    std::unordered_map<std::uint64_t, std::uint64_t> mesh_versions;
    std::unordered_map<std::uint64_t, std::uint64_t> image_versions;
    // Images modified or removed since the last frame: cached material draw state
    // pointing at their GPU copies is rebuilt.
    std::unordered_set<std::uint64_t> changed_images;
};

// Resource: this frame's draws (pointers into the deque stay valid all frame; the
// materials live in the material types' caches).
struct ExtractedDraws {
    std::vector<DrawItem> items;
    std::deque<std::vector<glm::mat4>> palettes;

    void clear() {
        items.clear();
        palettes.clear();
    }
};

}  // namespace engine::render
