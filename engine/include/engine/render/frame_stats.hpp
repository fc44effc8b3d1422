// Figures of the last rendered frame, for tests and the benchmarks.
#pragma once

#include <cstdint>

namespace engine::render {

// What the renderer did with one frame's draws.
struct DrawStats {
    std::uint32_t drawn = 0;
    std::uint32_t culled = 0;
    std::uint32_t uploads = 0;  // meshes and images uploaded this frame
    std::uint32_t deferred = 0;  // new meshes, images and materials left for a later frame
};

// Resource: figures of the last rendered frame.
struct FrameStats {
    std::uint32_t cameras = 0;
    DrawStats draws;
};

}  // namespace engine::render
