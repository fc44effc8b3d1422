// Wall collision: the steep triangles of placed world objects, kept in a grid of
// 8 x 8 unit cells in the horizontal plane, and the test the walk asks before a step.
//
// Every triangle is kept once; each cell of the zone whose square, grown by 0.5 on every
// side, its footprint (its shape seen from above) meets lists its index. A test looks
// only at its position's own cell, which is exact for radii up to 0.5. A wall's footprint
// is a thin line, so a long wall costs a few cells per 8 units of its length, not every
// cell of its bounds. The grid only grows: the terrain spawner inserts each placement of
// a world object once.
//
// What the grid holds is bounded, since a damaged or hostile file can hold walls without
// end and place them over and over: a placement's walls go in only when the heap the grid
// grows by (stored triangles, cell lists as their capacity grows, new cells) fits both
// the placing model's bound and the zone's. They go in a step of bounded work at a time
// (`WallInsertion`), so no frame waits for a large model's walls: first they are
// counted, the grid untouched, then, when they fit, added.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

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
// The most heap one model's walls may take, over all its placements. A large building's
// walls, some 20,000 triangles of a few units, take about 1 MB a placement.
inline constexpr std::size_t MAX_MODEL_WALL_BYTES = std::size_t{16} << 20;
// The most heap the walls of the whole zone may take, whichever models bring them.
inline constexpr std::size_t MAX_ZONE_WALL_BYTES = std::size_t{256} << 20;
// The work one step of an insertion does: triangles looked at plus cell entries counted or
// written (one to a few milliseconds). A step may pass it by the cells of one triangle.
inline constexpr std::size_t STEP_WORK = std::size_t{1} << 16;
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

// The zone's cells in all.
inline constexpr std::size_t ZONE_CELL_COUNT = std::size_t(ZONE_LAST_CELL.x - ZONE_FIRST_CELL.x + 1) *
                                               std::size_t(ZONE_LAST_CELL.z - ZONE_FIRST_CELL.z + 1);

// Wall triangles by index, in blocks of a fixed size: the store grows a block at a time,
// never copying what it holds or doubling its capacity.
class TriangleStore {
public:
    static constexpr std::size_t BLOCK = 1024;  // triangles a block

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t block_count() const { return blocks_.size(); }
    const WallTriangle& operator[](std::size_t i) const { return blocks_[i / BLOCK][i % BLOCK]; }
    void push_back(const WallTriangle& triangle);

private:
    std::vector<std::vector<WallTriangle>> blocks_;  // each of capacity BLOCK
    std::size_t size_ = 0;
};

// Resource: every placed wall triangle once, in scene space, and by grid cell the
// triangles near it.
struct Colliders {
    TriangleStore triangles;  // insertion order
    // Ascending indices into `triangles`.
    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells;
    // The heap the grid holds, as reckoned while it grew: what the allocator hands out for
    // each block, list and cell, never less. Held within MAX_ZONE_WALL_BYTES.
    std::size_t held_bytes = 0;
};

// The bound that refused a placement's walls.
enum class WallBound { Model, Zone };

// The bytes a placement's walls grew the grid by, or the bound they would have passed.
using WallResult = tl::expected<std::size_t, WallBound>;

// The cell holding (x, z): floor of a coordinate / 8, saturated to the i32 range
// (not-a-number gives 0).
Cell cell_of(float x, float z);

// Scale, then rotate, then translate.
glm::vec3 transform_point(const engine::Transform& placement, glm::vec3 p);

// One placement's walls on their way into a grid, a step at a time: the model's wall
// triangles (model space) are placed and the steep ones listed in the zone's cells they
// come near; degenerate, non-finite and flat ones are skipped. Refused, when the heap
// they take would pass `model_budget`, or the grid's held_bytes (the largest list's move
// as it grows included) would pass MAX_ZONE_WALL_BYTES, the grid is left as it was.
//
// Every step must be given the same triangles, and no other insertion into the grid
// may come between the first step and the last.
class WallInsertion {
public:
    explicit WallInsertion(const engine::Transform& placement,
                           std::size_t model_budget = MAX_MODEL_WALL_BYTES);

    // Goes on for about `work`; the result once the placement is in or refused, nothing
    // while more is to do.
    std::optional<WallResult> step(Colliders& colliders, const std::vector<WallTriangle>& triangles,
                                   std::size_t work = STEP_WORK);

private:
    // A cell this placement lists walls in.
    struct Touched {
        Cell cell;
        bool is_new = false;  // no list before
        std::size_t size = 0;  // of its list before
        std::size_t capacity = 0;  // of its list before; once counted, the one it takes
        std::size_t added = 0;  // entries this placement adds
        std::vector<std::uint32_t>* list = nullptr;  // once reserved
    };

    std::optional<WallBound> count(const Colliders& colliders, const WallTriangle& wall, std::size_t& work);
    std::optional<WallResult> commit(Colliders& colliders);
    void add(Colliders& colliders, const WallTriangle& wall, std::size_t& work);

    engine::Transform placement_;
    std::size_t model_budget_;
    bool counting_ = true;  // then adding
    std::size_t next_ = 0;  // triangle
    std::size_t walls_ = 0;  // counted
    std::size_t least_bytes_ = 0;  // the counted walls take at least this
    std::size_t grows_by_ = 0;  // reckoned when counted
    std::vector<std::uint32_t> slot_of_;  // by zone cell: 1 + its index in touched_, 0 if none
    std::vector<Touched> touched_;
};

// The whole insertion at once (see WallInsertion).
WallResult insert_wall_triangles(Colliders& colliders, const std::vector<WallTriangle>& triangles,
                                 const engine::Transform& placement,
                                 std::size_t model_budget = MAX_MODEL_WALL_BYTES);

// True when a wall triangle of the position's cell lies closer than `radius` to one of
// the probe points above the position. Exact for radii up to CELL_MARGIN.
bool blocked(const Colliders& colliders, glm::vec3 position, float radius);

// The point of triangle (a, b, c) nearest to p.
glm::vec3 closest_point_on_triangle(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c);

}  // namespace collision
