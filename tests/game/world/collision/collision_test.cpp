// Wall grid: which triangles become walls, which cells hold them, and the probe test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>

#include "world/collision/collision.hpp"
#include "world/scene/scene.hpp"

using collision::Cell;
using collision::Colliders;
using collision::WallTriangle;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_ = std::numeric_limits<float>::quiet_NaN();

WallTriangle tri(glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    return {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
}

Colliders with(const std::vector<WallTriangle>& triangles,
               const engine::Transform& placement = engine::Transform::identity()) {
    Colliders colliders;
    collision::insert_wall_triangles(colliders, triangles, placement);
    return colliders;
}

// A triangle through the origin whose plane rises `degrees` from the horizontal.
WallTriangle slope(float degrees) {
    const float r = degrees * std::numbers::pi_v<float> / 180.0f;
    return tri({0, 0, 0}, {1, 0, 0}, {0, std::sin(r), -std::cos(r)});
}

// A vertical wall rectangle in the plane x = `x`, z from -10 to 10, y from `low` to `high`.
std::vector<WallTriangle> wall_at_x(float x, float low, float high) {
    return {tri({x, low, -10}, {x, low, 10}, {x, high, 10}),
            tri({x, low, -10}, {x, high, 10}, {x, high, -10})};
}

// A vertical wall in the plane x = `x`, z from `from` to `to`, y from -1 to 3.
std::vector<WallTriangle> wall_along_z(float x, float from, float to) {
    return {tri({x, -1, from}, {x, -1, to}, {x, 3, to}), tri({x, -1, from}, {x, 3, to}, {x, 3, from})};
}

std::vector<Cell> cells_of(const Colliders& c) {
    std::vector<Cell> out;
    for (const auto& [cell, list] : c.cells)
        out.push_back(cell);
    std::sort(out.begin(), out.end(), [](Cell a, Cell b) { return a.x != b.x ? a.x < b.x : a.z < b.z; });
    return out;
}

// The zone's corners in scene x and z.
struct Bounds {
    float low_x, high_x, low_z, high_z;
};
Bounds zone_bounds() {
    return {scene::ZONE_LOW_X, scene::ZONE_HIGH_X, scene::ZONE_LOW_Z, scene::ZONE_HIGH_Z};
}

// 2,000 triangles across the zone's diagonal, corner to corner: rectangles standing on
// it, of heights 4 to 24 about y = 0.
std::vector<WallTriangle> zone_diagonal() {
    const Bounds z = zone_bounds();
    std::vector<WallTriangle> out;
    for (int k = 0; k < 1000; ++k) {
        const float h = 2.0f + 0.01f * static_cast<float>(k);
        out.push_back(tri({z.low_x, -h, z.low_z}, {z.high_x, -h, z.high_z}, {z.high_x, h, z.high_z}));
        out.push_back(tri({z.low_x, -h, z.low_z}, {z.high_x, h, z.high_z}, {z.low_x, h, z.low_z}));
    }
    return out;
}

// `count` steep triangles each spreading over half the zone: some twenty thousand cells.
std::vector<WallTriangle> zone_tents(int count) {
    const Bounds z = zone_bounds();
    const float mid_x = (z.low_x + z.high_x) / 2;
    return std::vector<WallTriangle>(
        count, tri({z.low_x, 0, z.low_z}, {z.high_x, 0, z.low_z}, {mid_x, 3000, z.high_z}));
}

// The heap a grid's containers hold, leaving out the allocator's own bookkeeping.
std::size_t held_bytes(const Colliders& c) {
    // An empty map's one bucket is no heap of its own.
    const std::size_t buckets = c.cells.bucket_count() > 1 ? c.cells.bucket_count() : 0;
    std::size_t bytes = c.triangles.block_count() * collision::TriangleStore::BLOCK * sizeof(WallTriangle) +
                        buckets * sizeof(void*);
    for (const auto& [cell, list] : c.cells)
        bytes += sizeof(void*) * 2 + sizeof(cell) + sizeof(list) + list.capacity() * sizeof(std::uint32_t);
    return bytes;
}

std::vector<WallTriangle> stored(const Colliders& c) {
    std::vector<WallTriangle> out;
    for (std::size_t i = 0; i < c.triangles.size(); ++i)
        out.push_back(c.triangles[i]);
    return out;
}

// A vertical wall 2 units wide in the plane z = `z`, x from `x`: one cell, or two.
std::vector<WallTriangle> small_wall(float x, float z) {
    return {tri({x, 0, z}, {x + 2, 0, z}, {x + 2, 3, z}), tri({x, 0, z}, {x + 2, 3, z}, {x, 3, z})};
}

// ---------------------------------------------------------------- brute-force reference

struct P {
    double x, z;
};

double cross(P o, P a, P b) { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); }

double point_segment_distance(P p, P a, P b) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double length2 = dx * dx + dz * dz;
    const double t = length2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / length2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.z - (a.z + t * dz));
}

double segment_distance(P a, P b, P c, P d) {
    if (cross(a, b, c) * cross(a, b, d) < 0 && cross(c, d, a) * cross(c, d, b) < 0)
        return 0;  // they cross
    return std::min({point_segment_distance(a, c, d), point_segment_distance(b, c, d),
                     point_segment_distance(c, a, b), point_segment_distance(d, a, b)});
}

// The exact distance, seen from above, between a triangle and a cell's square.
double footprint_distance(const WallTriangle& t, Cell cell) {
    const std::array<P, 3> v{P{t[0], t[2]}, P{t[3], t[5]}, P{t[6], t[8]}};
    const double x0 = 8.0 * cell.x, x1 = x0 + 8, z0 = 8.0 * cell.z, z1 = z0 + 8;
    const std::array<P, 4> corner{P{x0, z0}, P{x1, z0}, P{x1, z1}, P{x0, z1}};
    for (P p : v)
        if (p.x >= x0 && p.x <= x1 && p.z >= z0 && p.z <= z1)
            return 0;
    for (P q : corner) {
        const double s0 = cross(v[0], v[1], q), s1 = cross(v[1], v[2], q), s2 = cross(v[2], v[0], q);
        if ((s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0))
            return 0;
    }
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            best = std::min(best, segment_distance(v[i], v[(i + 1) % 3], corner[j], corner[(j + 1) % 4]));
    return best;
}

}  // namespace

TEST(WallInsert, OnlySteepTrianglesWithAreaBecomeWalls) {
    struct Case {
        const char* what;
        WallTriangle triangle;
        bool wall;
    };
    const Case cases[] = {
        {"horizontal", tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1}), false},
        {"45 degrees", slope(45), false},
        {"46 degrees", slope(46), true},
        {"vertical", slope(90), true},
        {"zero area", tri({0, 0, 0}, {1, 1, 0}, {2, 2, 0}), false},
        {"a vertex not a number", tri({0, 0, 0}, {1, 0, 0}, {0, NAN_, 0}), false},
        {"an infinite vertex", tri({0, 0, 0}, {1, 0, 0}, {0, 1, INF}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(with({c.triangle}).cells.empty(), !c.wall);
    }
}

TEST(WallInsert, ListsASmallTriangleInEveryCellItsGrownBoundsTouch) {
    Colliders inside = with({tri({1, 0, 1}, {2, 0, 2}, {1, 3, 1})});
    EXPECT_EQ(cells_of(inside), (std::vector<Cell>{{0, 0}}));

    // x 7.6 to 7.9, grown to 7.1 to 8.4: cells x 0 and 1.
    Colliders across = with({tri({7.6f, 0, 1}, {7.9f, 0, 2}, {7.6f, 3, 1})});
    EXPECT_EQ(cells_of(across), (std::vector<Cell>{{0, 0}, {1, 0}}));
    EXPECT_EQ(across.cells.at({1, 0}).size(), 1u);
}

TEST(WallInsert, ListsATriangleInEveryCellItsFootprintComesNear) {
    // Whatever a position's cell, every wall closer than 0.5 to its probes must be in that
    // cell's list: a wall is listed in each cell of its grown bounds (the reference) whose
    // square its footprint comes closer than 0.5 to, and in no cell farther than the corners
    // of the square grown by 0.5 (and a little for rounding).
    const double FARTHEST = 0.5 * std::numbers::sqrt2 + 0.03;
    std::vector<std::pair<std::string, WallTriangle>> cases = {
        {"on a cell border", tri({8, 0, 1}, {8, 0, 30}, {8, 5, 30})},
        {"0.5 from a border", tri({8.5f, 0, 1}, {8.5f, 0, 30}, {8.5f, 5, 30})},
        {"just inside 0.5", tri({8.49f, 0, 1}, {8.49f, 0, 30}, {8.49f, 5, 30})},
        {"through cell corners", tri({0, 0, 0}, {64, 0, 64}, {64, 5, 64})},
        {"past a corner by 0.3", tri({0.3f, 0, -0.3f}, {64.3f, 0, 63.7f}, {64.3f, 5, 63.7f})},
        {"steep and wide", tri({-20, 0, -20}, {30, 0, -20}, {5, 60, 25})},
        {"across the zone's low corner", tri({-850, 0, -700}, {-820, 0, -730}, {-820, 9, -730})},
        {"beyond the zone", tri({-900, 0, 0}, {-850, 0, 10}, {-850, 9, 10})},
        {"tilted 46 degrees", tri({3, 0, 3}, {20, 0, 3}, {3, 0.72f * 17, 3 + 0.69f * 17})},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> at(-40.0f, 40.0f), spread(-0.7f, 0.7f), height(1.0f, 30.0f);
    for (int i = 0; i < 3000; ++i) {
        const glm::vec3 a(at(random), spread(random), at(random));
        // Long thin walls, then short ones and walls leaning over.
        const glm::vec3 b = i % 2 ? glm::vec3(at(random), spread(random), at(random))
                                  : a + glm::vec3(spread(random), spread(random), spread(random)) * 8.0f;
        const glm::vec3 c = (i % 3 ? a : b) + glm::vec3(spread(random), height(random), spread(random));
        cases.emplace_back("random " + std::to_string(i), tri(a, b, c));
    }
    int walls = 0;
    for (const auto& [what, t] : cases) {
        SCOPED_TRACE(what);
        const Colliders c = with({t});
        if (c.triangles.empty() && c.cells.empty() && what.starts_with("random"))
            continue;  // not steep enough to be a wall
        ++walls;
        std::set<std::pair<int, int>> chosen;
        for (const auto& [cell, list] : c.cells) {
            chosen.insert({cell.x, cell.z});
            EXPECT_LT(footprint_distance(t, cell), FARTHEST) << cell.x << " " << cell.z;
            EXPECT_TRUE(cell.x >= collision::ZONE_FIRST_CELL.x && cell.x <= collision::ZONE_LAST_CELL.x &&
                        cell.z >= collision::ZONE_FIRST_CELL.z && cell.z <= collision::ZONE_LAST_CELL.z);
        }
        const Cell low =
            collision::cell_of(std::min({t[0], t[3], t[6]}) - 0.5f, std::min({t[2], t[5], t[8]}) - 0.5f);
        const Cell high =
            collision::cell_of(std::max({t[0], t[3], t[6]}) + 0.5f, std::max({t[2], t[5], t[8]}) + 0.5f);
        for (int x = std::max(low.x, collision::ZONE_FIRST_CELL.x);
             x <= std::min(high.x, collision::ZONE_LAST_CELL.x); ++x) {
            for (int z = std::max(low.z, collision::ZONE_FIRST_CELL.z);
                 z <= std::min(high.z, collision::ZONE_LAST_CELL.z); ++z) {
                if (footprint_distance(t, Cell{x, z}) < 0.5) {
                    EXPECT_TRUE(chosen.contains({x, z})) << x << " " << z;
                }
            }
        }
    }
    EXPECT_GT(walls, 1000);
}

TEST(WallInsert, ZoneWideWallsTakeCellsAlongTheirLengthOnly) {
    const Colliders c = with(zone_diagonal());
    ASSERT_EQ(c.triangles.size(), 2000u);
    // Three cells a column of the zone's 201, not the 201 x 201 of their bounds.
    EXPECT_LT(c.cells.size(), 201u * 4u);
    EXPECT_LT(held_bytes(c), 8'000'000u);
    // They block beside the diagonal's middle, and not a step away from it.
    const Bounds z = zone_bounds();
    const glm::vec3 middle((z.low_x + z.high_x) / 2, 0, (z.low_z + z.high_z) / 2);
    const glm::vec3 across = glm::vec3(1, 0, -1) / std::sqrt(2.0f);
    EXPECT_TRUE(collision::blocked(c, middle + 0.3f * across, 0.4f));
    EXPECT_TRUE(collision::blocked(c, middle - 0.3f * across, 0.4f));
    EXPECT_FALSE(collision::blocked(c, middle + 6.0f * across, 0.4f));
}

TEST(WallInsert, RefusesWholeAPlacementPastTheModelsBound) {
    Colliders c = with(wall_at_x(1.0f, -5, 5));
    const std::vector<WallTriangle> triangles = stored(c);
    const std::vector<Cell> cells = cells_of(c);
    const std::size_t held = c.held_bytes;
    // Some twenty thousand cells each: three hundred are past the bound, ten are not.
    EXPECT_EQ(collision::insert_wall_triangles(c, zone_tents(300), engine::Transform::identity()),
              tl::unexpected(collision::WallBound::Model));
    EXPECT_EQ(stored(c), triangles);
    EXPECT_EQ(cells_of(c), cells);
    EXPECT_EQ(c.held_bytes, held);
    EXPECT_EQ(c.cells.at({0, 0}), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(collision::blocked(c, {0.75f, 0, 0.5f}, 0.4f));
    const collision::WallResult ten =
        collision::insert_wall_triangles(c, zone_tents(10), engine::Transform::identity());
    ASSERT_TRUE(ten.has_value());
    EXPECT_EQ(c.triangles.size(), 12u);
    EXPECT_EQ(c.held_bytes, held + *ten);
    // What fits is what the grid grew by, and a budget a byte smaller refuses it.
    Colliders fresh;
    const std::size_t bytes =
        collision::insert_wall_triangles(fresh, zone_tents(10), engine::Transform::identity()).value();
    Colliders fewer;
    EXPECT_EQ(
        collision::insert_wall_triangles(fewer, zone_tents(10), engine::Transform::identity(), bytes - 1),
        tl::unexpected(collision::WallBound::Model));
    EXPECT_TRUE(fewer.triangles.empty());
    EXPECT_TRUE(fewer.cells.empty());
    EXPECT_EQ(fewer.held_bytes, 0u);
    EXPECT_EQ(collision::insert_wall_triangles(fewer, zone_tents(10), engine::Transform::identity(), bytes),
              bytes);
    // A large building's walls, 100,000 triangles of a few units, fit easily.
    std::vector<WallTriangle> building;
    for (int i = 0; i < 50'000; ++i) {
        const float x = static_cast<float>(i % 200) * 4 - 400, z = static_cast<float>(i / 200) * 3 - 400;
        building.push_back(tri({x, 0, z}, {x + 4, 0, z}, {x + 4, 6, z}));
        building.push_back(tri({x, 0, z}, {x, 6, z + 3}, {x, 0, z + 3}));
    }
    const collision::WallResult taken =
        collision::insert_wall_triangles(c, building, engine::Transform::identity());
    ASSERT_TRUE(taken.has_value());
    EXPECT_LT(*taken, collision::MAX_MODEL_WALL_BYTES / 2);
}

TEST(WallInsert, RefusesWholeAPlacementPastTheZonesBound) {
    // Walls that fit their model's bound are refused when the zone's walls, these with
    // them, would pass the zone's; a list moving to a larger home counts twice meanwhile.
    const Colliders before = with(small_wall(1, 1));
    Colliders grown = before;
    const std::size_t bytes =
        collision::insert_wall_triangles(grown, small_wall(1, 1), engine::Transform{}).value();
    const struct {
        std::size_t held;  // by the grid before
        bool fits;
    } cases[] = {
        {0, true},
        {collision::MAX_ZONE_WALL_BYTES - bytes - 1024, true},
        {collision::MAX_ZONE_WALL_BYTES - bytes, false},  // the lists' move passes it
        {collision::MAX_ZONE_WALL_BYTES - bytes + 1, false},
        {collision::MAX_ZONE_WALL_BYTES, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.held);
        Colliders c = before;
        c.held_bytes = k.held;
        const collision::WallResult result =
            collision::insert_wall_triangles(c, small_wall(1, 1), engine::Transform{});
        if (k.fits) {
            EXPECT_EQ(result, bytes);
            EXPECT_EQ(c.triangles.size(), 4u);
            EXPECT_EQ(c.held_bytes, k.held + bytes);
        } else {
            EXPECT_EQ(result, tl::unexpected(collision::WallBound::Zone));
            EXPECT_EQ(stored(c), stored(before));
            EXPECT_EQ(c.cells, before.cells);
            EXPECT_EQ(c.held_bytes, k.held);
        }
    }
    // New walls of a grid already holding all it may are refused before they are counted
    // out: the count stops at the first entry past the bound.
    Colliders full;
    full.held_bytes = collision::MAX_ZONE_WALL_BYTES;
    collision::WallInsertion insertion(engine::Transform{});
    EXPECT_EQ(insertion.step(full, zone_tents(1000), 1), tl::unexpected(collision::WallBound::Zone));
}

TEST(WallInsert, HeldBytesCoverWhatTheGridHolds) {
    Colliders c;
    std::size_t reckoned = 0;
    // New cells, lists growing in place and moving, blocks filling and new ones.
    for (int round = 0; round < 40; ++round) {
        std::vector<WallTriangle> walls;
        for (int i = 0; i < 100 * round; ++i) {
            const std::vector<WallTriangle> w =
                small_wall(static_cast<float>(i % 37), static_cast<float>(i % 23));
            walls.insert(walls.end(), w.begin(), w.end());
        }
        reckoned += collision::insert_wall_triangles(c, walls, engine::Transform{}).value();
        EXPECT_EQ(c.held_bytes, reckoned);
        EXPECT_GE(c.held_bytes, held_bytes(c)) << round;
        // Within the allocator's rounding: a small list's chunk, a block's header.
        EXPECT_LE(c.held_bytes, held_bytes(c) + 64 * c.cells.size() + 128 * c.triangles.block_count() +
                                    c.cells.bucket_count() * sizeof(void*))
            << round;
    }
}

TEST(WallInsert, InsertsAStepAtATimeAndOnlyOnceCounted) {
    const std::vector<WallTriangle> tents = zone_tents(20);  // some 400,000 entries
    const std::vector<WallTriangle> first = wall_at_x(1.0f, -5, 5);
    Colliders whole = with(first);
    const std::size_t bytes = collision::insert_wall_triangles(whole, tents, engine::Transform{}).value();

    Colliders c = with(first);
    const std::size_t held = c.held_bytes;
    collision::WallInsertion insertion(engine::Transform{});
    std::optional<collision::WallResult> result;
    int steps = 0, counting = 0;
    while (!result) {
        result = insertion.step(c, tents, 10'000);
        ++steps;
        if (c.held_bytes == held) {
            ++counting;  // the grid is untouched until every wall is counted
            EXPECT_EQ(c.triangles.size(), 2u);
            EXPECT_EQ(cells_of(c), cells_of(with(first)));
        }
        ASSERT_LT(steps, 1000);
    }
    EXPECT_EQ(*result, bytes);
    // A step ends with the triangle it is at: here one a step, counted, then added.
    EXPECT_GE(counting, 20);
    EXPECT_GE(steps - counting, 20);
    EXPECT_EQ(stored(c), stored(whole));
    EXPECT_EQ(c.cells, whole.cells);
    EXPECT_EQ(c.held_bytes, whole.held_bytes);
}

TEST(WallInsert, PlacesTrianglesByScaleRotationAndTranslation) {
    engine::Transform placement;
    placement.translation = {100, 5, 52};
    placement.rotation = glm::angleAxis(std::numbers::pi_v<float> / 2, glm::vec3(0, 1, 0));
    placement.scale = glm::vec3(2);
    EXPECT_NEAR(glm::distance(collision::transform_point(placement, {1, 0, 0}), glm::vec3(100, 5, 50)), 0,
                1e-5f);

    Colliders c = with({tri({1, 0, 0}, {1, 0, 1}, {1, 1, 0})}, placement);
    ASSERT_EQ(c.cells.size(), 1u);
    ASSERT_EQ(c.cells.begin()->second, (std::vector<std::uint32_t>{0}));
    ASSERT_EQ(c.triangles.size(), 1u);
    const WallTriangle& placed = c.triangles[0];
    EXPECT_NEAR(placed[0], 100, 1e-4f);
    EXPECT_NEAR(placed[1], 5, 1e-4f);
    EXPECT_NEAR(placed[2], 50, 1e-4f);
    EXPECT_EQ(cells_of(c), (std::vector<Cell>{{12, 6}}));
}

TEST(WallInsert, WideTrianglesAreListedWithinTheZone) {
    // A wall 600 units long blocks along all of it.
    const Colliders wide = with(wall_along_z(0.0f, -300.0f, 300.0f));
    for (float z : {0.0f, 150.0f, -299.0f, 299.0f})
        EXPECT_TRUE(collision::blocked(wide, {0.3f, 0, z}, 0.4f)) << z;
    // One reaching far beyond the zone is listed in the zone's cells along it, no more.
    const Colliders long_wall = with(wall_along_z(0.0f, -5000.0f, 5000.0f));
    EXPECT_EQ(long_wall.cells.size(), 2u * 201u);  // x cells -1 and 0
    EXPECT_TRUE(collision::blocked(long_wall, {0.3f, 0, 888.0f}, 0.4f));
    EXPECT_TRUE(collision::blocked(long_wall, {-0.3f, 0, -711.0f}, 0.4f));
    EXPECT_TRUE(with(wall_along_z(0.0f, 1000.0f, 1100.0f)).cells.empty());
    // Coordinates far beyond the world, or a wild placement, end quickly with nothing listed.
    EXPECT_TRUE(with({tri({-1e30f, 0, -1e30f}, {1e30f, 0, 1e30f}, {0, 1e30f, 0})}).cells.empty());
    EXPECT_TRUE(with({slope(90)}, engine::Transform::from_scale(glm::vec3(1e35f))).cells.empty());
    EXPECT_TRUE(with({slope(90)}, engine::Transform::from_xyz(0, 0, INF)).cells.empty());
}

TEST(WallGrid, ZoneCellsAreThoseOfTheNineTiles) {
    // Tile x runs toward smaller game Y (scene x), tile y toward smaller game X (scene z).
    const float low_x = scene::MIRROR - (scene::LAST_TILE_X + 1) * scene::TILE - scene::ORIGIN_Y;
    const float high_x = scene::MIRROR - scene::FIRST_TILE_X * scene::TILE - scene::ORIGIN_Y;
    const float low_z = scene::MIRROR - (scene::LAST_TILE_Y + 1) * scene::TILE - scene::ORIGIN_X;
    const float high_z = scene::MIRROR - scene::FIRST_TILE_Y * scene::TILE - scene::ORIGIN_X;
    EXPECT_EQ(collision::cell_of(low_x, low_z), collision::ZONE_FIRST_CELL);
    EXPECT_EQ(collision::cell_of(high_x, high_z), collision::ZONE_LAST_CELL);
    EXPECT_EQ(collision::ZONE_FIRST_CELL, (Cell{-105, -89}));
    EXPECT_EQ(collision::ZONE_LAST_CELL, (Cell{95, 111}));
    // Cells of points just inside each edge, as the grid computes them.
    EXPECT_EQ(collision::cell_of(scene::ZONE_LOW_X + 0.01f, scene::ZONE_LOW_Z + 0.01f),
              collision::ZONE_FIRST_CELL);
    EXPECT_EQ(collision::cell_of(scene::ZONE_HIGH_X - 0.01f, scene::ZONE_HIGH_Z - 0.01f),
              collision::ZONE_LAST_CELL);
}

TEST(WallGrid, CellsFloorAndSaturate) {
    EXPECT_EQ(collision::cell_of(-0.1f, 0.0f), (Cell{-1, 0}));
    EXPECT_EQ(collision::cell_of(8.0f, 15.99f), (Cell{1, 1}));
    EXPECT_EQ(collision::cell_of(1e20f, -1e20f),
              (Cell{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}));
    EXPECT_EQ(collision::cell_of(NAN_, INF), (Cell{0, std::numeric_limits<std::int32_t>::max()}));
}

TEST(WallBlocked, ProbesAboveThePositionWithinTheRadius) {
    Colliders c = with(wall_at_x(1.0f, -5, 5));
    EXPECT_FALSE(collision::blocked(c, {0.75f, 0, 0.5f}, 0.25f));  // exactly at the radius
    EXPECT_TRUE(collision::blocked(c, {0.75f, 0, 0.5f}, 0.2500001f));
    EXPECT_FALSE(collision::blocked(c, {0.75f, 0, 0.5f}, 0.0f));
    EXPECT_FALSE(collision::blocked(c, {0.5f, 0, 0.5f}, 0.4f));
    // A cell without triangles is never blocked.
    EXPECT_FALSE(collision::blocked(c, {-20.0f, 0, 0.5f}, 0.4f));
    EXPECT_FALSE(collision::blocked(Colliders{}, {0, 0, 0}, 0.4f));
}

TEST(WallBlocked, LowWallsPassUnderTheLowestProbe) {
    EXPECT_FALSE(collision::blocked(with(wall_at_x(0.3f, -5, 0.05f)), {0, 0, 0}, 0.4f));
    EXPECT_TRUE(collision::blocked(with(wall_at_x(0.3f, -1, 3)), {0, 0, 0}, 0.4f));
    // A wall only between the probes' heights is found by the one at its height.
    EXPECT_TRUE(collision::blocked(with(wall_at_x(0.3f, 1.6f, 1.8f)), {0, 0, 0}, 0.4f));
}

TEST(WallBlocked, PositionsThatAreNotNumbersAreNeverBlocked) {
    Colliders c = with(wall_at_x(0.3f, -1, 3));
    EXPECT_FALSE(collision::blocked(c, {NAN_, 0, 0}, 0.4f));
    EXPECT_FALSE(collision::blocked(c, {0, NAN_, 0}, 0.4f));
    EXPECT_FALSE(collision::blocked(c, {INF, 0, 0}, 0.4f));
}

TEST(WallBlocked, ClosestPointCoversEveryRegion) {
    const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const std::pair<glm::vec3, glm::vec3> cases[] = {
        {{-1, -1, 1}, a},
        {{2, -0.5f, 1}, b},
        {{0.5f, -1, 0}, {0.5f, 0, 0}},
        {{-1, 2, 0}, c},
        {{-1, 0.5f, 0}, {0, 0.5f, 0}},
        {{1, 1, 0}, {0.5f, 0.5f, 0}},
        {{0.25f, 0.25f, 3}, {0.25f, 0.25f, 0}},
    };
    for (auto [p, q] : cases) {
        const glm::vec3 got = collision::closest_point_on_triangle(p, a, b, c);
        EXPECT_NEAR(glm::distance(got, q), 0.0f, 1e-6f) << p.x << " " << p.y << " " << p.z;
    }
}
