// Wall collision: the steep triangles of placed world objects, kept in a grid of
// 8 x 8 unit cells in the horizontal plane, and the test the walk asks before a step.
//
// Every triangle is kept once; each cell of the zone whose square, grown by 0.5 on every
// side, its footprint (its shape seen from above) meets lists its index. A test looks
// only at its position's own cell, which is exact for radii up to 0.5. A wall's footprint
// is a thin line, so a long wall costs a few cells per 8 units of its length, not every
// cell of its bounds. The grid only grows: the terrain spawner inserts each placement of
// a world object once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/core/transform.hpp"
#include "world/scene/scene.hpp"

namespace collision {

// Three vertices (x, y, z) in scene axes, in the order the model file lists them.
using WallTriangle = std::array<float, 9>;

// Cell side in scene units.
inline constexpr float CELL_SIZE = 8.0f;
// A wall is a triangle whose normal has |y| / length at most this.
inline constexpr float MAX_WALL_NORMAL_Y = 0.7f;
// A cell lists the triangles whose footprint meets its square grown by this much on
// every side: the largest exact test radius.
inline constexpr float CELL_MARGIN = 0.5f;
// The most cell entries one model's walls may add, over all its placements. A large
// building's walls are small triangles of a few cells each, some hundred thousand
// entries at most; past this (16 MiB of entries) the model's walls are refused.
inline constexpr std::size_t MAX_MODEL_ENTRIES = std::size_t{1} << 22;
// Heights above the position at which `blocked` probes, lowest first.
inline constexpr std::array<float, 3> PROBE_HEIGHTS{0.5f, 1.1f, 1.7f};

struct Cell {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(Cell, Cell) = default;
};

namespace detail {
// floor(v / 8) as `cell_of` computes it, for coordinates well within the i32 range.
constexpr std::int32_t zone_cell(float v) {
    const float cell = v * (1.0f / CELL_SIZE);
    const auto whole = static_cast<std::int32_t>(cell);
    return static_cast<float>(whole) > cell ? whole - 1 : whole;
}
}  // namespace detail

// The zone's cells, inclusive: those of its edges. A triangle is listed only in cells
// within these, so every part of one however wide (a large building's wall, or a
// damaged file's) in the zone is kept and nothing beyond it costs memory.
inline constexpr Cell ZONE_FIRST_CELL{detail::zone_cell(scene::ZONE_LOW_X),
                                      detail::zone_cell(scene::ZONE_LOW_Z)};
inline constexpr Cell ZONE_LAST_CELL{detail::zone_cell(scene::ZONE_HIGH_X),
                                     detail::zone_cell(scene::ZONE_HIGH_Z)};

struct CellHash {
    std::size_t operator()(Cell c) const {
        return std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(c.x)) << 32) | std::uint32_t(c.z));
    }
};

// Resource: every placed wall triangle once, in scene space, and by grid cell the
// triangles near it.
struct Colliders {
    std::vector<WallTriangle> triangles;  // insertion order
    // Ascending indices into `triangles`.
    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells;
};

// The cell holding (x, z): floor of a coordinate / 8, saturated to the i32 range
// (not-a-number gives 0).
Cell cell_of(float x, float z);

// Scale, then rotate, then translate.
glm::vec3 transform_point(const engine::Transform& placement, glm::vec3 p);

// Places a model's wall triangles (model space) and adds the steep ones to the grid,
// within the zone's cells. Degenerate and non-finite triangles and flat ones are skipped.
// Returns the cell entries added, or nothing, adding nothing, when they would take more
// than `budget`.
std::optional<std::size_t> insert_wall_triangles(Colliders& colliders,
                                                 const std::vector<WallTriangle>& triangles,
                                                 const engine::Transform& placement,
                                                 std::size_t budget = MAX_MODEL_ENTRIES);

// True when a wall triangle of the position's cell lies closer than `radius` to one of
// the probe points above the position. Exact for radii up to CELL_MARGIN.
bool blocked(const Colliders& colliders, glm::vec3 position, float radius);

// The point of triangle (a, b, c) nearest to p.
glm::vec3 closest_point_on_triangle(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c);

}  // namespace collision
