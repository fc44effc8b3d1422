// Ground height: the height under a point, on the very triangles the chunk mesh draws,
// so the walk puts the player exactly on the visible surface.
#include <algorithm>
#include <cmath>

#include "world/ground/ground.hpp"

#include "world/scene/scene.hpp"

namespace terrain {

namespace {

// A point this far outside a chunk (in cells) still counts as on it, so float rounding
// on a shared edge never drops the player through a seam.
constexpr float EDGE_SLACK_LOW = -0.001f;
constexpr float EDGE_SLACK_HIGH = 8.001f;

bool covers(float f) { return f >= EDGE_SLACK_LOW && f <= EDGE_SLACK_HIGH; }  // false for NaN

// One corner of a cell triangle: its offset from the cell centre in (row, column) and
// its vertex index.
struct Corner {
    float r;
    float c;
    int vertex;
};

}  // namespace

std::optional<float> Ground::height_at(float x, float z) const {
    for (const GroundChunk& chunk : chunks) {
        const float fz = (chunk.origin_z - z) / scene::CELL;
        const float fx = (chunk.origin_x - x) / scene::CELL;
        if (!covers(fz) || !covers(fx)) {
            continue;
        }
        const float rf = std::clamp(fz, 0.0f, 8.0f);
        const float cf = std::clamp(fx, 0.0f, 8.0f);
        const int row = std::min(static_cast<int>(rf), 7);
        const int col = std::min(static_cast<int>(cf), 7);
        const float dr = rf - static_cast<float>(row) - 0.5f;
        const float dc = cf - static_cast<float>(col) - 0.5f;

        const int t = row * 17 + col;
        const Corner top_left{-0.5f, -0.5f, t};
        const Corner top_right{-0.5f, 0.5f, t + 1};
        const Corner bottom_left{0.5f, -0.5f, t + 17};
        const Corner bottom_right{0.5f, 0.5f, t + 18};
        Corner a, b;
        if (std::abs(dr) > std::abs(dc)) {
            a = dr < 0.0f ? top_left : bottom_left;
            b = dr < 0.0f ? top_right : bottom_right;
        } else {
            a = dc < 0.0f ? top_left : top_right;
            b = dc < 0.0f ? bottom_left : bottom_right;
        }
        const float hc = chunk.heights[t + 9];
        const float ha = chunk.heights[a.vertex] - hc;
        const float hb = chunk.heights[b.vertex] - hc;
        const float d = a.r * b.c - a.c * b.r;
        return hc + dr * (ha * b.c - hb * a.c) / d + dc * (a.r * hb - b.r * ha) / d;
    }
    return std::nullopt;
}

}  // namespace terrain
