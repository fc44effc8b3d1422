// Wall grid: which triangles become walls, which cells hold them, and the probe test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "world/collision/collision.hpp"
#include "world/terrain/terrain.hpp"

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

TEST(WallInsert, ListsATriangleInEveryCellItsGrownBoundsTouch) {
    Colliders inside = with({tri({1, 0, 1}, {2, 0, 2}, {1, 3, 1})});
    EXPECT_EQ(cells_of(inside), (std::vector<Cell>{{0, 0}}));

    // x 7.6 to 7.9, grown to 7.1 to 8.4: cells x 0 and 1.
    Colliders across = with({tri({7.6f, 0, 1}, {7.9f, 0, 2}, {7.6f, 3, 1})});
    EXPECT_EQ(cells_of(across), (std::vector<Cell>{{0, 0}, {1, 0}}));
    EXPECT_EQ(across.cells.at({1, 0}).size(), 1u);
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
    const WallTriangle& placed = c.cells.begin()->second[0];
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
    const float tile = 128 * terrain::CELL;
    const float low_x = terrain::MIRROR - (terrain::LAST_TILE_X + 1) * tile - terrain::ORIGIN_Y;
    const float high_x = terrain::MIRROR - terrain::FIRST_TILE_X * tile - terrain::ORIGIN_Y;
    const float low_z = terrain::MIRROR - (terrain::LAST_TILE_Y + 1) * tile - terrain::ORIGIN_X;
    const float high_z = terrain::MIRROR - terrain::FIRST_TILE_Y * tile - terrain::ORIGIN_X;
    EXPECT_EQ(collision::cell_of(low_x, low_z), collision::ZONE_FIRST_CELL);
    EXPECT_EQ(collision::cell_of(high_x, high_z), collision::ZONE_LAST_CELL);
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
