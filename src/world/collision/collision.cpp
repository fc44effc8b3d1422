// Wall grid: inserting placed triangles and the three-probe test.
#include "world/collision/collision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace collision {

namespace {

// Below this normal length a triangle has no area to speak of.
constexpr float DEGENERATE_NORMAL = 1e-9f;
constexpr float INVERSE_CELL_SIZE = 1.0f / CELL_SIZE;

// floor(v / 8) as i32, saturating; not-a-number gives 0.
std::int32_t cell_coordinate(float v) {
    const float cell = std::floor(v * INVERSE_CELL_SIZE);
    if (std::isnan(cell)) {
        return 0;
    }
    if (cell >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (cell <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(cell);
}

bool is_finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

glm::vec3 vertex(const WallTriangle& t, int i) { return {t[3 * i], t[3 * i + 1], t[3 * i + 2]}; }

}  // namespace

Cell cell_of(float x, float z) { return Cell{cell_coordinate(x), cell_coordinate(z)}; }

glm::vec3 transform_point(const engine::Transform& placement, glm::vec3 p) {
    return placement.translation + placement.rotation * (placement.scale * p);
}

void insert_wall_triangles(Colliders& colliders, const std::vector<WallTriangle>& triangles,
                           const engine::Transform& placement) {
    for (const WallTriangle& triangle : triangles) {
        const glm::vec3 a = transform_point(placement, vertex(triangle, 0));
        const glm::vec3 b = transform_point(placement, vertex(triangle, 1));
        const glm::vec3 c = transform_point(placement, vertex(triangle, 2));
        // A non-finite vertex has no place in the grid and no meaningful distance to
        // anything.
        if (!is_finite(a) || !is_finite(b) || !is_finite(c)) {
            continue;
        }
        const glm::vec3 n = glm::cross(b - a, c - a);
        const float length = glm::length(n);
        // Vertices far enough apart overflow the normal: no such triangle is a wall.
        if (!(length >= DEGENERATE_NORMAL) || !std::isfinite(length) ||
            std::abs(n.y) / length > MAX_WALL_NORMAL_Y) {
            continue;
        }
        const Cell low =
            cell_of(std::min({a.x, b.x, c.x}) - CELL_MARGIN, std::min({a.z, b.z, c.z}) - CELL_MARGIN);
        const Cell high =
            cell_of(std::max({a.x, b.x, c.x}) + CELL_MARGIN, std::max({a.z, b.z, c.z}) + CELL_MARGIN);
        const WallTriangle placed{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
        // Empty ranges for a triangle wholly outside the zone.
        for (std::int32_t x = std::max(low.x, ZONE_FIRST_CELL.x); x <= std::min(high.x, ZONE_LAST_CELL.x);
             ++x) {
            for (std::int32_t z = std::max(low.z, ZONE_FIRST_CELL.z); z <= std::min(high.z, ZONE_LAST_CELL.z);
                 ++z) {
                colliders.cells[Cell{x, z}].push_back(placed);
            }
        }
    }
}

bool blocked(const Colliders& colliders, glm::vec3 position, float radius) {
    auto it = colliders.cells.find(cell_of(position.x, position.z));
    if (it == colliders.cells.end()) {
        return false;
    }
    const float radius_squared = radius * radius;
    for (float height : PROBE_HEIGHTS) {
        const glm::vec3 probe(position.x, position.y + height, position.z);
        for (const WallTriangle& t : it->second) {
            const glm::vec3 q = closest_point_on_triangle(probe, vertex(t, 0), vertex(t, 1), vertex(t, 2));
            const glm::vec3 d = q - probe;
            if (glm::dot(d, d) < radius_squared) {
                return true;
            }
        }
    }
    return false;
}

glm::vec3 closest_point_on_triangle(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    const glm::vec3 ab = b - a;
    const glm::vec3 ac = c - a;
    const glm::vec3 ap = p - a;
    const float d1 = glm::dot(ab, ap);
    const float d2 = glm::dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        return a;
    }
    const glm::vec3 bp = p - b;
    const float d3 = glm::dot(ab, bp);
    const float d4 = glm::dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        return b;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        return a + ab * (d1 / (d1 - d3));
    }
    const glm::vec3 cp = p - c;
    const float d5 = glm::dot(ab, cp);
    const float d6 = glm::dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        return a + ac * (d2 / (d2 - d6));
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    const float s = 1.0f / (va + vb + vc);
    return a + ab * (vb * s) + ac * (vc * s);
}

}  // namespace collision
