// Ground height: chunk choice at edges, the triangle choice inside a cell and its ties.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "world/ground/ground.hpp"
#include "world/scene/scene.hpp"

namespace {

using scene::CELL;
using terrain::Ground;
using terrain::GroundChunk;

// A chunk with its row-0 edge at z = 100 and column-0 edge at x = 50.
GroundChunk flat_chunk(float h, float origin_x = 50.0f, float origin_z = 100.0f) {
    GroundChunk c;
    c.heights.fill(h);
    c.origin_x = origin_x;
    c.origin_z = origin_z;
    return c;
}

// The scene point `row` and `col` cells into the chunk.
float x_at(const GroundChunk& c, float col) { return c.origin_x - col * CELL; }
float z_at(const GroundChunk& c, float row) { return c.origin_z - row * CELL; }

TEST(GroundHeight, EmptyGroundGivesNothing) {
    Ground ground;
    EXPECT_FALSE(ground.height_at(0.0f, 0.0f));
    EXPECT_FALSE(ground.height_at(1e6f, -1e6f));
}

TEST(GroundHeight, FlatChunkGivesItsHeightEverywhere) {
    Ground ground{{flat_chunk(12.5f)}};
    for (float row : {0.0f, 0.3f, 3.5f, 7.99f, 8.0f}) {
        for (float col : {0.0f, 1.25f, 4.5f, 8.0f}) {
            auto h = ground.height_at(x_at(ground.chunks[0], col), z_at(ground.chunks[0], row));
            ASSERT_TRUE(h) << row << " " << col;
            EXPECT_FLOAT_EQ(*h, 12.5f);
        }
    }
}

TEST(GroundHeight, SharedEdgeTakesTheFirstChunk) {
    // The second chunk starts where the first ends, eight cells further toward -z.
    GroundChunk first = flat_chunk(1.0f);
    GroundChunk second = flat_chunk(2.0f, 50.0f, 100.0f - 8 * CELL);
    Ground ground{{first, second}};
    EXPECT_FLOAT_EQ(*ground.height_at(x_at(first, 4.0f), z_at(first, 8.0f)), 1.0f);
    Ground reversed{{second, first}};
    EXPECT_FLOAT_EQ(*reversed.height_at(x_at(first, 4.0f), z_at(first, 8.0f)), 2.0f);
}

TEST(GroundHeight, EdgeSlackIsATenthOfAThousandthOfACell) {
    Ground ground{{flat_chunk(3.0f)}};
    const GroundChunk& c = ground.chunks[0];
    EXPECT_TRUE(ground.height_at(x_at(c, -0.0009f), z_at(c, 4.0f)));
    EXPECT_TRUE(ground.height_at(x_at(c, 4.0f), z_at(c, 8.0009f)));
    EXPECT_FALSE(ground.height_at(x_at(c, -0.01f), z_at(c, 4.0f)));
    EXPECT_FALSE(ground.height_at(x_at(c, 4.0f), z_at(c, 8.01f)));
    EXPECT_FALSE(ground.height_at(std::numeric_limits<float>::quiet_NaN(), z_at(c, 4.0f)));
}

TEST(GroundHeight, PointBeyondTheLastRowClampsOntoRowSeven) {
    // Only the far-row corners of cell (7, 0) are raised: a point at fz = 8.001 sits on
    // that edge (dr = 0.5) and takes their height.
    GroundChunk c = flat_chunk(0.0f);
    c.heights[8 * 17 + 0] = 4.0f;
    c.heights[8 * 17 + 1] = 4.0f;
    Ground ground{{c}};
    auto h = ground.height_at(x_at(c, 0.5f), c.origin_z - 8.001f * CELL);
    ASSERT_TRUE(h);
    EXPECT_NEAR(*h, 4.0f, 1e-4f);
}

TEST(GroundHeight, CellCentreGivesTheCentreHeight) {
    GroundChunk c = flat_chunk(0.0f);
    const int t = 2 * 17 + 3;  // cell (2, 3)
    c.heights[t + 9] = 7.0f;
    c.heights[t] = 1.0f;
    c.heights[t + 1] = 2.0f;
    c.heights[t + 17] = 3.0f;
    c.heights[t + 18] = 4.0f;
    Ground ground{{c}};
    EXPECT_NEAR(*ground.height_at(x_at(c, 3.5f), z_at(c, 2.5f)), 7.0f, 1e-4f);
}

TEST(GroundHeight, CellCornersGiveTheirStoredHeights) {
    GroundChunk c = flat_chunk(0.0f);
    for (std::size_t j = 0; j < 145; ++j)
        c.heights[j] = static_cast<float>(j % 13) * 0.75f;
    Ground ground{{c}};
    for (int row : {1, 4, 7}) {
        for (int col : {1, 5, 7}) {
            const float expected = c.heights[row * 17 + col];
            auto h = ground.height_at(x_at(c, static_cast<float>(col)), z_at(c, static_cast<float>(row)));
            ASSERT_TRUE(h);
            EXPECT_NEAR(*h, expected, 1e-4f) << row << " " << col;
        }
    }
}

// Each quarter of a cell follows the plane of its own triangle: a point halfway from
// the centre toward the middle of one side gets the mean of the centre and that side.
TEST(GroundHeight, EachQuarterUsesItsOwnTriangle) {
    GroundChunk c = flat_chunk(0.0f);
    const int t = 0;  // cell (0, 0)
    c.heights[t + 9] = 0.0f;
    c.heights[t] = 8.0f;  // row 0, col 0
    c.heights[t + 1] = 8.0f;  // row 0, col 1
    c.heights[t + 17] = -8.0f;  // row 1, col 0
    c.heights[t + 18] = 16.0f;  // row 1, col 1
    Ground ground{{c}};
    struct Case {
        float row, col, expected;
    } cases[] = {
        {0.25f, 0.5f, 4.0f},  // smaller-row side: corners 8 and 8
        {0.75f, 0.5f, 2.0f},  // larger-row side: corners -8 and 16
        {0.5f, 0.25f, 0.0f},  // smaller-column side: corners 8 and -8
        {0.5f, 0.75f, 6.0f},  // larger-column side: corners 8 and 16
    };
    for (const Case& k : cases) {
        auto h = ground.height_at(x_at(c, k.col), z_at(c, k.row));
        ASSERT_TRUE(h);
        EXPECT_NEAR(*h, k.expected, 1e-4f) << k.row << " " << k.col;
    }
}

// On a diagonal (|dr| = |dc|) the column rule picks the triangle; both neighbours share
// that edge, so the height there is the edge's own: halfway to a raised corner gives half.
TEST(GroundHeight, DiagonalTiesLieOnTheSharedEdge) {
    struct Case {
        int corner;  // vertex index of the raised corner of cell (0, 0)
        float row, col;
    } cases[] = {{0, 0.25f, 0.25f}, {1, 0.25f, 0.75f}, {17, 0.75f, 0.25f}, {18, 0.75f, 0.75f}};
    for (const Case& k : cases) {
        GroundChunk c = flat_chunk(0.0f);
        c.heights[k.corner] = 8.0f;
        Ground ground{{c}};
        auto h = ground.height_at(x_at(c, k.col), z_at(c, k.row));
        ASSERT_TRUE(h);
        EXPECT_NEAR(*h, 4.0f, 1e-4f) << k.corner;
    }
}

TEST(GroundHeight, HolesAreNotConsulted) {
    // Ground records carry no holes: a point over a hole still gets its plane's height.
    Ground ground{{flat_chunk(5.0f)}};
    EXPECT_FLOAT_EQ(*ground.height_at(x_at(ground.chunks[0], 0.5f), z_at(ground.chunks[0], 0.5f)), 5.0f);
}

}  // namespace
