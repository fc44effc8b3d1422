// Ground height: the ground of every map chunk spawned so far and the height under a
// point, on the very triangles the chunk mesh draws. The terrain fills it; the walk and
// the ambience read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace terrain {

// The ground of one map chunk, as height queries see it.
struct GroundChunk {
    std::array<float, 145> heights{};  // scene y per grid vertex, in MCVT order (rows of 9 outer + 8 inner)
    float origin_z = 0.0f;  // scene z of vertex row 0 (the chunk's edge of largest z)
    float origin_x = 0.0f;  // scene x of vertex column 0 (the chunk's edge of largest x)
    std::uint32_t area_id = 0;
};

// Resource: the ground of every map chunk spawned so far, in arrival order.
struct Ground {
    std::vector<GroundChunk> chunks;

    // The ground's scene y under scene (x, z), on the triangles the chunk mesh draws;
    // none when no chunk covers the point. The first matching chunk wins.
    std::optional<float> height_at(float x, float z) const;
};

}  // namespace terrain
