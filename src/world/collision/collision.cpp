// Wall grid: inserting placed triangles and the three-probe test.
#include "world/collision/collision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>

namespace collision {

namespace {

// Below this normal length a triangle has no area to speak of.
constexpr float DEGENERATE_NORMAL = 1e-9f;
constexpr float INVERSE_CELL_SIZE = 1.0f / CELL_SIZE;
// What a cell's grown square is grown by further for rounding: a little everywhere, and
// in proportion to the coordinates.
constexpr double ROUNDING_ALLOWANCE = 1.0 / 64.0;
constexpr double RELATIVE_ROUNDING = 0x1p-40;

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

// The triangle placed in the scene, when it is a wall there.
std::optional<WallTriangle> place_wall(const WallTriangle& triangle, const engine::Transform& placement) {
    const glm::vec3 a = transform_point(placement, vertex(triangle, 0));
    const glm::vec3 b = transform_point(placement, vertex(triangle, 1));
    const glm::vec3 c = transform_point(placement, vertex(triangle, 2));
    // A non-finite vertex has no place in the grid and no meaningful distance to anything.
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) {
        return std::nullopt;
    }
    const glm::vec3 n = glm::cross(b - a, c - a);
    const float length = glm::length(n);
    // Vertices far enough apart overflow the normal: no such triangle is a wall.
    if (!(length >= DEGENERATE_NORMAL) || !std::isfinite(length) ||
        std::abs(n.y) / length > MAX_WALL_NORMAL_Y) {
        return std::nullopt;
    }
    return WallTriangle{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
}

// floor(v / 8), held within [low, high].
std::int32_t cell_within(double v, std::int32_t low, std::int32_t high) {
    const double cell = std::floor(v / CELL_SIZE);
    if (cell <= low) {
        return low;
    }
    return cell >= high ? high : static_cast<std::int32_t>(cell);
}

// Calls `visit` with each cell of the zone whose square, grown by CELL_MARGIN, the
// triangle's footprint (its x-z projection) meets, column by column: in column x the
// footprint's part within the column's grown strip spans some z range, and the cells
// whose grown squares meet that range are the column's. Stops when `visit` returns
// false, and then returns false.
//
// The margin is grown a little more for rounding: the walk's float distances may come
// out a little below the exact ones, and coordinates far from the zone lose precision.
template <typename Visit>
bool for_each_cell(const WallTriangle& t, Visit&& visit) {
    const std::array<double, 3> xs{t[0], t[3], t[6]};
    const std::array<double, 3> zs{t[2], t[5], t[8]};
    double magnitude = 0.0;
    for (int i = 0; i < 3; ++i) {
        magnitude = std::max({magnitude, std::abs(xs[i]), std::abs(zs[i])});
    }
    const double margin = CELL_MARGIN + ROUNDING_ALLOWANCE + magnitude * RELATIVE_ROUNDING;
    const std::int32_t first_x =
        cell_within(std::min({xs[0], xs[1], xs[2]}) - margin, ZONE_FIRST_CELL.x, ZONE_LAST_CELL.x + 1);
    const std::int32_t last_x =
        cell_within(std::max({xs[0], xs[1], xs[2]}) + margin, ZONE_FIRST_CELL.x - 1, ZONE_LAST_CELL.x);
    for (std::int32_t x = first_x; x <= last_x; ++x) {
        const double strip_low = x * double{CELL_SIZE} - margin;
        const double strip_high = (x + 1) * double{CELL_SIZE} + margin;
        double low_z = std::numeric_limits<double>::infinity();
        double high_z = -low_z;
        const auto take = [&](double z) {
            low_z = std::min(low_z, z);
            high_z = std::max(high_z, z);
        };
        for (int i = 0; i < 3; ++i) {
            if (xs[i] >= strip_low && xs[i] <= strip_high) {
                take(zs[i]);
            }
            // Where the edge to the next vertex crosses a side of the strip.
            const int j = (i + 1) % 3;
            for (double side : {strip_low, strip_high}) {
                if ((xs[i] < side && xs[j] > side) || (xs[i] > side && xs[j] < side)) {
                    take(zs[i] + (side - xs[i]) / (xs[j] - xs[i]) * (zs[j] - zs[i]));
                }
            }
        }
        if (low_z > high_z) {
            continue;  // the footprint passes this column by
        }
        const std::int32_t first_z = cell_within(low_z - margin, ZONE_FIRST_CELL.z, ZONE_LAST_CELL.z + 1);
        const std::int32_t last_z = cell_within(high_z + margin, ZONE_FIRST_CELL.z - 1, ZONE_LAST_CELL.z);
        for (std::int32_t z = first_z; z <= last_z; ++z) {
            if (!visit(Cell{x, z})) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

Cell cell_of(float x, float z) { return Cell{cell_coordinate(x), cell_coordinate(z)}; }

glm::vec3 transform_point(const engine::Transform& placement, glm::vec3 p) {
    return placement.translation + placement.rotation * (placement.scale * p);
}

std::optional<std::size_t> insert_wall_triangles(Colliders& colliders,
                                                 const std::vector<WallTriangle>& triangles,
                                                 const engine::Transform& placement, std::size_t budget) {
    // First the walls and what they would cost, so a placement past the bound adds nothing
    // and every cell's list grows once, to its size.
    std::vector<WallTriangle> walls;
    std::unordered_map<Cell, std::uint32_t, CellHash> added;
    std::size_t entries = 0;
    for (const WallTriangle& triangle : triangles) {
        const std::optional<WallTriangle> wall = place_wall(triangle, placement);
        if (!wall) {
            continue;
        }
        const std::size_t before = entries;
        const bool within = for_each_cell(*wall, [&](Cell cell) {
            ++added[cell];
            return ++entries <= budget;
        });
        if (!within) {
            return std::nullopt;
        }
        if (entries > before) {
            walls.push_back(*wall);  // a wall wholly outside the zone is not kept
        }
    }
    const std::size_t first = colliders.triangles.size();
    if (walls.size() > std::numeric_limits<std::uint32_t>::max() - first) {
        return std::nullopt;  // more walls than an index can count
    }
    for (const auto& [cell, count] : added) {
        std::vector<std::uint32_t>& list = colliders.cells[cell];
        const std::size_t needed = list.size() + count;
        if (needed > list.capacity()) {
            list.reserve(std::max(needed, list.capacity() + list.capacity() / 2));
        }
    }
    colliders.triangles.insert(colliders.triangles.end(), walls.begin(), walls.end());
    for (std::size_t i = 0; i < walls.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(first + i);
        for_each_cell(walls[i], [&](Cell cell) {
            colliders.cells[cell].push_back(index);
            return true;
        });
    }
    return entries;
}

bool blocked(const Colliders& colliders, glm::vec3 position, float radius) {
    auto it = colliders.cells.find(cell_of(position.x, position.z));
    if (it == colliders.cells.end()) {
        return false;
    }
    const float radius_squared = radius * radius;
    for (float height : PROBE_HEIGHTS) {
        const glm::vec3 probe(position.x, position.y + height, position.z);
        for (std::uint32_t index : it->second) {
            const WallTriangle& t = colliders.triangles[index];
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
