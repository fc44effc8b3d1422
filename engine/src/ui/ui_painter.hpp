// Paints the UI's draw list over a framebuffer the 3D scene was drawn into: one
// batch of quads, rounded boxes by a distance function, glyphs from the text
// atlas, each clipped to its node's clip rectangle, blended in linear light.
//
// The renderer calls `paint_ui` for each window or image target after its cameras
// were drawn and before screenshots are read or the window is presented.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ui/ui.hpp"

namespace engine::ui {

// GL objects of the painter; needs a current 3.3 core context for every call. A paint
// binds its own sampler with the atlas and sets the framebuffer, viewport, depth,
// culling, scissor, colour mask and blending it draws with, so it draws the same
// whatever the 3D pass left bound.
class UiPainter {
public:
    UiPainter();
    ~UiPainter();
    UiPainter(const UiPainter&) = delete;
    UiPainter& operator=(const UiPainter&) = delete;

    bool ok() const { return program_ != 0; }

    // Paints `list` into `framebuffer` (0: the window's), `width` × `height` pixels.
    void paint(const UiDrawList& list, unsigned framebuffer, std::uint32_t width, std::uint32_t height);

private:
    void upload_atlas(const GlyphAtlas& atlas);

    unsigned program_ = 0;
    unsigned vertex_array_ = 0;
    unsigned vertex_buffer_ = 0;
    unsigned atlas_ = 0;
    unsigned sampler_ = 0;  // the atlas's, bound with it on every paint
    int atlas_size_ = 0;
    std::uint64_t atlas_version_ = 0;
    const void* atlas_owner_ = nullptr;
    // The context the objects belong to. By the time the painter is destroyed that
    // context may be gone, or another one current; the objects are then left to
    // their context's own end rather than deleted in the wrong one.
    const void* context_ = nullptr;
    int viewport_location_ = -1;
    int scale_location_ = -1;
    int atlas_location_ = -1;
};

// Resource holding the painter, made on first use on the rendering thread.
struct UiPainterState {
    std::shared_ptr<UiPainter> painter;
};

// Paints this frame's `UiDrawList` into the framebuffer; nothing without one.
void paint_ui(World& world, unsigned framebuffer, std::uint32_t width, std::uint32_t height);

}  // namespace engine::ui
