// Figures of the last rendered frame, for tests and the benchmarks.
#pragma once

#include <cstdint>

namespace engine::render {

// What the renderer did with one frame's draws.
struct DrawStats {
    std::uint32_t drawn = 0;
    std::uint32_t culled = 0;
    std::uint32_t uploads = 0;  // meshes and images uploaded this frame
    // New meshes, images and materials, and first draws, left for a later frame; a new
    // mesh or image uploaded at the frame's end counts too (it is drawn from the next).
    std::uint32_t deferred = 0;
};

// Resource: figures of the last rendered frame.
struct FrameStats {
    std::uint32_t cameras = 0;
    DrawStats draws;
};

}  // namespace engine::render
