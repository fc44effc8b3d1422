// Chunk mesh, ground record, alpha map and liquid surfaces of single map chunks.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "qel_adt/adt.hpp"
#include "world/terrain/chunk.hpp"
#include "world/terrain/tile.hpp"
#include "world/scene/scene.hpp"

namespace {

using qel_adt::MclqChunk;
using qel_adt::MclyLayer;
using qel_adt::McnkHeader;
using qel_adt::McnrChunk;
using qel_adt::McvtChunk;
using scene::CELL;

// Only the position is filled; the other fields keep McnkHeader's defaults, and tests that need an
// area id or holes set them afterwards. TrianglesFaceUp relies on the default meaning no holes,
// because it expects all 256 ground triangles.
McnkHeader header_at(float x, float y, float z) {
    McnkHeader h;
    // The position is in map axes, not scene axes. Map x falls from row to row and becomes scene
    // z, map y falls from column to column and becomes scene x, and map z is the base height added
    // to the chunk's relative heights.
    h.position = {x, y, z};
    return h;
}

// Vertex j gets first + step * j, so with a step other than zero each vertex has its own height
// and a mixed-up index shows in the result. heights(1.0f, 0.5f) gives vertex 17 the height 9.5.
// Without arguments the ground is flat at 0.
McvtChunk heights(float first = 0.0f, float step = 0.0f) {
    McvtChunk m;
    // 145 is 9 * 9 cell corners plus 8 * 8 cell centres. They are stored interleaved, nine corners
    // and then eight centres, so one row of cells takes 17 entries and the last row of corners
    // starts at 8 * 17 = 136.
    for (std::size_t j = 0; j < 145; ++j)
        m.heights[j] = first + step * static_cast<float>(j);
    return m;
}

// A texture layer naming `texture`, its alpha map at `offset` in MCAL.
MclyLayer layer(std::uint32_t texture, std::uint32_t offset = 0) {
    MclyLayer l;
    l.texture_id = texture;
    // The offset matters for the layers above the first; the first layer is the base and has no
    // alpha map.
    l.offset_in_mcal = offset;
    return l;
}

// 145 grid vertices and nine lower skirt ends for each of the four sides make 181. The total stays
// the same when holes or the caller leave skirts out, since only triangles are dropped.
constexpr std::size_t GRID_AND_SKIRTS = 145 + 4 * 9;

// The triangles of a chunk mesh whose three corners are grid vertices: the ground itself,
// without the skirts hanging from its border.
std::vector<std::array<std::uint32_t, 3>> ground_triangles(const engine::Mesh& mesh) {
    std::vector<std::array<std::uint32_t, 3>> out;
    // Comparing i + 2 with the size, instead of subtracting from the size, keeps an empty index
    // list from wrapping around to a huge unsigned bound.
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::array<std::uint32_t, 3> t{mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]};
        // The lower skirt ends are numbered from 145 on, so a single index of 145 or more marks
        // the triangle as part of a skirt.
        if (t[0] < 145 && t[1] < 145 && t[2] < 145)
            out.push_back(t);
    }
    return out;
}

// The reader keeps a normal in the order x, z, y, so the 127 in third place is the upward
// component, and these normals become (0, 1, 0) in the scene.
McnrChunk up_normals() {
    McnrChunk n;
    for (auto& v : n.normals)
        v = {0, 0, 127};
    return n;
}

// Checks positions and texture coordinates at vertices chosen for the interleaved layout: the two
// ends of the first corner row, the two ends of the first centre row, the start of the second
// corner row, and the last vertex.
TEST(ChunkMesh, VerticesFollowTheGridInSceneAxes) {
    // A corner on the map's vertex grid, and one off it, which keeps its own place.
    for (const auto& [corner_x, corner_y] : {std::pair{10400.0f, 900.0f}, std::pair{10401.5f, 901.25f}}) {
        // 10400 and 900 are 2496 and 216 whole cells of 100 / 24 units. 10401.5 and 901.25 fall
        // between grid lines, so they must not be pulled onto the grid.
        const McnkHeader h = header_at(corner_x, corner_y, 1300.0f);
        const engine::Mesh mesh = terrain::build_chunk_mesh(h, heights(1.0f, 0.5f), up_normals());
        // The 145 grid vertices, then the lower ends of the skirts, nine on each side.
        ASSERT_EQ(mesh.positions.size(), GRID_AND_SKIRTS);
        // Positions, texture coordinates and normals are parallel arrays read with the same index,
        // so all three need the full count.
        ASSERT_EQ(mesh.uvs.size(), GRID_AND_SKIRTS);
        ASSERT_EQ(mesh.normals.size(), GRID_AND_SKIRTS);
        struct Case {
            std::size_t j;
            float row, col;
        } cases[] = {{0, 0, 0}, {8, 0, 8}, {9, 0.5f, 0.5f}, {16, 0.5f, 7.5f}, {17, 1, 0}, {144, 8, 8}};
        // The cell size stays in double, so the expected place is rounded to float once, at the
        // end. With a corner x of 10400, vertex 17 is one row down: 10400 - 4.1667 - 10311.3 gives
        // a scene z of about 84.533.
        const double cell = 100.0 / 24.0;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.j);
            // Texture coordinates count cells within the chunk, column first and row second, so
            // they run from 0 to 8 and a cell centre sits at a half.
            EXPECT_EQ(mesh.uvs[k.j], glm::vec2(k.col, k.row));
            EXPECT_FLOAT_EQ(mesh.positions[k.j].x, static_cast<float>(corner_y - k.col * cell - 832.463f));
            EXPECT_FLOAT_EQ(mesh.positions[k.j].z, static_cast<float>(corner_x - k.row * cell - 10311.3f));
            // The height is the chunk's own value plus its base height, minus the scene's height
            // offset. For vertex 8 that is 1 + 4 + 1300 - 1326.41 = -21.41.
            EXPECT_FLOAT_EQ(mesh.positions[k.j].y,
                            1.0f + 0.5f * static_cast<float>(k.j) + 1300.0f - 1326.41f);
        }
    }
}

// The ground record and the drawn mesh are built by two functions from the same chunk. Exact
// equality, not a tolerance, is asked for, so a change to the arithmetic of one must be made in
// the other as well.
TEST(ChunkMesh, GroundRecordMatchesTheMeshBitForBit) {
    // 1300.3, -3.7 and 0.37 have no exact float form, so adding the terms in a different order can
    // round differently and make the comparison below fail.
    McnkHeader h = header_at(10400.0f, 900.0f, 1300.3f);
    h.area_id = 331;
    const McvtChunk mcvt = heights(-3.7f, 0.37f);
    const engine::Mesh mesh = terrain::build_chunk_mesh(h, mcvt, up_normals());
    const terrain::GroundChunk g = terrain::build_ground_chunk(h, mcvt);
    // The record is compared with the 145 grid vertices alone; the mesh's lower skirt ends from
    // 145 on have no counterpart in it.
    for (std::size_t j = 0; j < 145; ++j)
        EXPECT_EQ(g.heights[j], mesh.positions[j].y) << j;
    // The record's origin is the place of vertex 0, the corner with the largest scene x and z in
    // the chunk.
    EXPECT_EQ(g.origin_z, mesh.positions[0].z);
    EXPECT_EQ(g.origin_x, mesh.positions[0].x);
    EXPECT_EQ(g.area_id, 331u);
}

// Each of the 16 bits takes out a block of two by two cells. A cell has four triangles around its
// centre, so one bit removes 16: 256 falls to 240 with one bit set, to 224 with two, and to 0 with
// all of them.
TEST(ChunkMesh, HoleBitsRemoveTwoByTwoCells) {
    struct Case {
        std::uint16_t holes;
        std::size_t triangles;
    } cases[] = {{0x0000, 256}, {0x0001, 240}, {0x8001, 224}, {0xFFFF, 0}};
    for (const Case& k : cases) {
        McnkHeader h = header_at(0, 0, 0);
        h.holes_low_res = k.holes;
        const engine::Mesh mesh = terrain::build_chunk_mesh(h, heights(), up_normals());
        // Holes drop triangles but keep vertices, so vertex indices mean the same place in every
        // chunk, whatever its holes.
        EXPECT_EQ(mesh.positions.size(), GRID_AND_SKIRTS);
        EXPECT_EQ(ground_triangles(mesh).size(), k.triangles) << std::hex << k.holes;
    }
}

// Fixes where bit 0 lies, which the triangle counts alone cannot show: a mirrored or transposed
// hole mask would give the same counts.
TEST(ChunkMesh, HoleBitZeroTakesTheFirstTwoRowsAndColumns) {
    McnkHeader h = header_at(0, 0, 0);
    h.holes_low_res = 0x0001;
    const engine::Mesh mesh = terrain::build_chunk_mesh(h, heights(), up_normals());
    // The first triangle left is cell (0, 2)'s; no triangle touches centres of cells
    // (0,0), (0,1), (1,0), (1,1).
    ASSERT_FALSE(mesh.indices.empty());
    // A cell's triangles start with its centre. The centres of the first row begin at 9, so cell
    // (0, 2) has centre 11.
    EXPECT_EQ(mesh.indices[0], 2u + 9u);
    // Goes through skirt triangles as well as ground. The centre of cell (row, column) is row * 17
    // + 9 + column, so the second row's two removed cells have the centres 26 and 27.
    for (std::uint32_t i : mesh.indices) {
        EXPECT_NE(i, 9u);
        EXPECT_NE(i, 10u);
        EXPECT_NE(i, 26u);
        EXPECT_NE(i, 27u);
    }
}

// The corner order decides which side of a triangle is its front. A cross product with a positive
// y means the corners run counterclockwise seen from above.
TEST(ChunkMesh, TrianglesFaceUp) {
    const engine::Mesh mesh = terrain::build_chunk_mesh(header_at(0, 0, 0), heights(), up_normals());
    const auto ground = ground_triangles(mesh);
    // Without this count an empty list would pass the loop below with nothing checked.
    ASSERT_EQ(ground.size(), 256u);
    for (std::size_t i = 0; i < ground.size(); ++i) {
        const glm::vec3 a = mesh.positions[ground[i][0]];
        const glm::vec3 b = mesh.positions[ground[i][1]];
        const glm::vec3 c = mesh.positions[ground[i][2]];
        EXPECT_GT(glm::cross(b - a, c - a).y, 0.0f) << i;
    }
}

// The reader's second component becomes scene x, its third scene y and its first scene z, and the
// result is brought to length one. {3, 0, 4} has length 5 and so gives (0, 0.8, 0.6). A zero
// normal has no direction, so it becomes straight up instead of a division by zero.
TEST(ChunkMesh, NormalsTakeTheReadersZYXAndFallBackUp) {
    struct Case {
        qel_adt::VertexNormal n;  // reader order x, z, y
        glm::vec3 expected;
    } cases[] = {
        {{0, 0, 0}, {0, 1, 0}},     {{0, 127, 0}, {1, 0, 0}},     {{0, 0, 127}, {0, 1, 0}},
        {{-127, 0, 0}, {0, 0, -1}}, {{3, 0, 4}, {0, 0.8f, 0.6f}},
    };
    for (const Case& k : cases) {
        McnrChunk mcnr;
        // All entries get the same normal, so the vertex looked at below can be any of the grid.
        mcnr.normals.fill(k.n);
        const engine::Mesh mesh = terrain::build_chunk_mesh(header_at(0, 0, 0), heights(), mcnr);
        // The casts to int make the message show numbers; a stream would print eight-bit values as
        // characters.
        EXPECT_NEAR(glm::length(mesh.normals[5] - k.expected), 0.0f, 1e-6f)
            << int(k.n.x) << "," << int(k.n.z) << "," << int(k.n.y);
    }
}

// ---------------------------------------------------------------- skirts

// The skirts found in a chunk mesh: for each side (north, south, west, east) the border
// cells whose segment hangs one, each checked on the way.
std::array<std::uint8_t, 4> checked_skirts(const engine::Mesh& mesh) {
    // One byte a side, in which bit c stands for border cell c. The sides keep the order north,
    // south, west, east, which the expected arrays of the tests share.
    std::array<std::uint8_t, 4> found{};
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> halves;  // segment -> triangles under it
    // Row 0 has the largest scene z and column 0 the largest scene x, since both fall along the
    // grid. North therefore faces +z and west +x.
    const glm::vec3 outward[4] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t t[3] = {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]};
        if (t[0] < 145 && t[1] < 145 && t[2] < 145)
            continue;  // ground
        // Collects the triangle's corners on the upper edge: two in one half of a skirt quad, one
        // in the other half.
        std::vector<std::uint32_t> top;
        for (std::uint32_t v : t) {
            if (v < 145) {
                top.push_back(v);
                continue;
            }
            // A lower end: straight below a border vertex, with its normal and texture
            // coordinate.
            bool under = false;
            // The grid vertex above is searched for by place, not worked out from the index, so
            // the check does not depend on how the lower ends are numbered among themselves.
            for (std::uint32_t j = 0; j < 145; ++j) {
                const glm::vec3 p = mesh.positions[j], q = mesh.positions[v];
                // Equal bits in x and z mean the skirt hangs without the smallest gap or slant.
                // The test on j % 17 admits cell corners and shuts out centres, which take the
                // places 9 to 16 of each group of 17.
                if (std::bit_cast<std::uint32_t>(p.x) == std::bit_cast<std::uint32_t>(q.x) &&
                    std::bit_cast<std::uint32_t>(p.z) == std::bit_cast<std::uint32_t>(q.z) && j % 17 < 9) {
                    under = true;
                    // The depth is compared exactly too, so the mesh must subtract SKIRT_DEPTH
                    // from the finished scene height and not from an earlier term of the sum.
                    EXPECT_EQ(q.y, p.y - terrain::SKIRT_DEPTH) << v;
                    EXPECT_EQ(mesh.normals[v], mesh.normals[j]) << v;
                    EXPECT_EQ(mesh.uvs[v], mesh.uvs[j]) << v;
                }
            }
            EXPECT_TRUE(under) << "skirt vertex " << v;
        }
        // Two corners on the border and one below, or one on it and two below.
        EXPECT_GE(top.size(), 1u);
        EXPECT_LE(top.size(), 2u);
        const glm::vec3 a = mesh.positions[t[0]], b = mesh.positions[t[1]], c = mesh.positions[t[2]];
        // The length of the cross product depends on the triangle's size, so it is normalised
        // before it is compared with the outward directions.
        const glm::vec3 n = glm::cross(b - a, c - a);
        int side = -1;
        std::uint32_t cell = 0;
        const std::uint32_t j = top[0];
        // Undoes the interleaved numbering: vertex 25 is row 1, column 8. A remainder of 9 or more
        // would be a cell centre, which lies on no border.
        const std::uint32_t row = j / 17, col = j % 17;
        EXPECT_LT(col, 9u) << "an inner vertex on a skirt";
        // Which side, from the face's direction: it must face straight out of one side.
        for (int s = 0; s < 4; ++s) {
            if (glm::dot(glm::normalize(n), outward[s]) > 0.999f)
                side = s;
        }
        // Without a side, the lookups below would have no valid index, so the triangle is reported
        // with its direction and passed over.
        if (side == -1) {
            ADD_FAILURE() << "skirt triangle " << i / 3 << " faces (" << n.x << ", " << n.y << ", " << n.z << ")";
            continue;
        }
        // North skirts must hang from row 0 and south ones from row 8. For the other two sides the
        // row is compared with itself, which leaves it free; the next line does the same for
        // columns.
        EXPECT_EQ(row, side == 0 ? 0u : side == 1 ? 8u : row);
        EXPECT_EQ(col, side == 2 ? 0u : side == 3 ? 8u : col);
        if (top.size() == 2) {
            const std::uint32_t other = top[1];
            // A border cell is numbered by the lower of its two corners along the side. On the
            // north side vertices 2 and 3 give cell 2 and so bit 0x04; on the west side vertices
            // 17 and 34 give cell 1.
            const std::uint32_t along = side < 2 ? std::min(col, other % 17) : std::min(row, other / 17);
            // The two corners must be neighbours: one apart within a row, 17 apart within a
            // column.
            EXPECT_EQ(std::max(j, other) - std::min(j, other), side < 2 ? 1u : 17u);
            cell = along;
            found[static_cast<std::size_t>(side)] |= static_cast<std::uint8_t>(1u << cell);
            // The smaller vertex comes first, so a segment has one key whichever way its triangle
            // runs.
            ++halves[{std::min(j, other), std::max(j, other)}];
        } else {
            // This half names no whole segment, so it is filed under its one border vertex twice.
            // A real segment has two different ends and cannot share that key.
            ++halves[{j, j}];  // the half with one corner on the border
        }
    }
    // Each segment is one quad: its two halves.
    std::size_t segments = 0, single = 0;
    for (const auto& [segment, count] : halves) {
        if (segment.first == segment.second)
            single += static_cast<std::size_t>(count);
        else
            segments += static_cast<std::size_t>(count);
    }
    // Compares the totals of the two kinds of half. The calling test completes the check by asking
    // for two triangles per skirted cell.
    EXPECT_EQ(single, segments);
    return found;
}

// A skirt hangs from a border cell when the caller asks for that cell and no hole takes it. With
// bit 0 as a hole and 0xF3 asked for on the north side, cells 0 and 1 fall away and 0xF0 is left.
TEST(ChunkMesh, SkirtsHangUnderEveryBorderCellButHoles) {
    using Cells = terrain::BorderCells;
    struct Case {
        std::uint16_t holes;
        // Default-made Cells ask for all eight cells on each side, as the first case shows.
        Cells skirted;  // what the caller asks for
        std::array<std::uint8_t, 4> expected;  // north, south, west, east
    } cases[] = {
        {0x0000, Cells{}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // Holes inside the chunk need none: their edges are no seam.
        {0x0660, Cells{}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // Bit 0 takes cells (0..1, 0..1), bit 15 cells (6..7, 6..7): no skirt hangs there.
        {0x8001, Cells{}, {0xFC, 0x3F, 0xFC, 0x3F}},
        {0x0000, Cells{0x0F, 0xFF, 0x00, 0x81}, {0x0F, 0xFF, 0x00, 0x81}},
        {0x0001, Cells{0xF3, 0xFF, 0xFF, 0x00}, {0xF0, 0xFF, 0xFC, 0x00}},
        {0xFFFF, Cells{}, {0, 0, 0, 0}},
    };
    McnrChunk normals;
    // The normals change from vertex to vertex, so a lower skirt end that copied the wrong
    // vertex's normal is noticed in checked_skirts.
    for (std::size_t j = 0; j < 145; ++j)
        normals.normals[j] = {static_cast<std::int8_t>(j % 50), static_cast<std::int8_t>(j % 7), 100};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.holes);
        McnkHeader h = header_at(10400.0f, 900.0f, 1310.0f);
        h.holes_low_res = k.holes;
        const engine::Mesh mesh = terrain::build_chunk_mesh(h, heights(-4.0f, 0.37f), normals, k.skirted);
        ASSERT_EQ(mesh.positions.size(), GRID_AND_SKIRTS);
        EXPECT_EQ(checked_skirts(mesh), k.expected);
        std::size_t skirt_cells = 0;
        for (std::uint8_t cells : k.expected)
            skirt_cells += static_cast<std::size_t>(std::popcount(cells));
        // Each skirted cell adds one quad. With four full sides that is 32 cells and 64 triangles
        // besides the ground.
        EXPECT_EQ(mesh.indices.size() / 3 - ground_triangles(mesh).size(), 2 * skirt_cells);
    }
}

// Turns the named sides into an array in the order checked_skirts uses, so that gtest can compare
// and print all four at once.
std::array<std::uint8_t, 4> sides(const terrain::BorderCells& cells) {
    return {cells.north, cells.south, cells.west, cells.east};
}

TEST(ChunkMesh, BorderHolesNameTheHoleCellsOnEachSide) {
    // Bits 5, 6, 9 and 10 are the four middle blocks, rows and columns 2 to 5, so none of their
    // cells lies on a side.
    const terrain::BorderCells none = terrain::border_holes(0x0660);
    EXPECT_EQ(sides(none), (std::array<std::uint8_t, 4>{}));
    // Bit 3 is cells (0..1, 6..7): the north side's last two and the east side's first two.
    const terrain::BorderCells corner = terrain::border_holes(0x0008);
    EXPECT_EQ(sides(corner),
              (std::array<std::uint8_t, 4>{0xC0, 0x00, 0x00, 0x03}));
    const terrain::BorderCells all = terrain::border_holes(0xFFFF);
    EXPECT_EQ(sides(all),
              (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// Neighbouring chunks compare their borders through border_positions without building a mesh, so
// it must give exactly the places the mesh uses. One corner coordinate is on the map's vertex grid
// and the other is off it, so both ways of placing are covered.
TEST(ChunkMesh, BorderPositionsAreTheMeshsOwnBitForBit) {
    const McnkHeader h = header_at(static_cast<float>(2496 * (100.0 / 24.0)), 901.25f, 1300.3f);
    const McvtChunk mcvt = heights(-3.7f, 0.37f);
    const engine::Mesh mesh = terrain::build_chunk_mesh(h, mcvt, up_normals());
    using terrain::Side;
    // Gives the mesh index of the i-th vertex on a side. North and south run along the columns,
    // west and east down the rows, which is the order border_positions must keep: East with i = 2
    // is 2 * 17 + 8 = 42.
    const auto index = [](Side side, std::size_t i) -> std::size_t {
        switch (side) {
        case Side::North: return i;
        case Side::South: return 8 * 17 + i;
        case Side::West: return i * 17;
        case Side::East: return i * 17 + 8;
        }
        return 0;
    };
    for (Side side : {Side::North, Side::South, Side::West, Side::East}) {
        const std::array<glm::vec3, 9> border = terrain::border_positions(h, mcvt, side);
        for (std::size_t i = 0; i < 9; ++i) {
            const glm::vec3 a = border[i], b = mesh.positions[index(side, i)];
            using Bits = std::array<std::uint32_t, 3>;
            // Compares all three coordinates as bit patterns, so even 0.0 and -0.0 count as
            // different.
            EXPECT_EQ(std::bit_cast<Bits>(a), std::bit_cast<Bits>(b)) << static_cast<int>(side) << " " << i;
        }
    }
}

// Where two edges part, the higher one closes the gap with its skirt. A cell's bit is set when
// this side is higher at either of the cell's two end vertices, so one raised inner vertex marks
// two cells.
TEST(ChunkMesh, TheHigherOfTwoPartingEdgesHangsTheSkirt) {
    std::array<glm::vec3, 9> edge;
    for (std::size_t i = 0; i < 9; ++i)
        edge[i] = glm::vec3(static_cast<float>(i) * 4.1666665f, -20.0f + 0.1f * static_cast<float>(i), 7.5f);
    const auto with = [&](std::size_t i, glm::vec3 change) {
        std::array<glm::vec3, 9> e = edge;
        e[i] += change;
        return e;
    };
    // The edge lies below zero, so the next float towards 0 is the next one up. This is the
    // smallest difference the function must still notice.
    const float step = std::nextafter(edge[3].y, 0.0f) - edge[3].y;  // one float step up
    // Vertex 3 ends cell 2 and begins cell 3, hence 0x0C, while the corners 0 and 8 belong to one
    // cell each, hence 0x01 and 0x80. In the crossing case vertex 4 marks cells 3 and 4, giving
    // 0x18. When x or z differs anywhere the edges do not meet, and all eight cells are marked.
    struct Case {
        const char* what;
        std::array<glm::vec3, 9> mine, theirs;
        std::uint8_t expected;
    } cases[] = {
        {"the same edge", edge, edge, 0x00},
        {"one float step higher at vertex 3", with(3, {0, step, 0}), edge, 0x0C},
        {"lower at vertex 3", edge, with(3, {0, step, 0}), 0x00},
        {"higher at the first corner", with(0, {0, 1, 0}), edge, 0x01},
        {"higher at the last corner", with(8, {0, 1, 0}), edge, 0x80},
        {"crossing: higher at 4, lower at 5", with(4, {0, 0.5f, 0}), with(5, {0, 0.5f, 0}), 0x18},
        {"not at the same place", with(6, {0.001f, 0, 0}), edge, 0xFF},
        {"not at the same place, across", edge, with(2, {0, 0, -0.001f}), 0xFF},
    };
    for (const Case& k : cases)
        EXPECT_EQ(terrain::cells_above(k.mine, k.theirs), k.expected) << k.what;
}

// ---------------------------------------------------------------- seams between chunks

// The chunk meshes of every chunk of the demo zone, by their place on the map's chunk grid
// (tile x * 16 + chunk x, tile y * 16 + chunk y).
std::map<std::pair<std::uint32_t, std::uint32_t>, engine::Mesh> demo_zone_meshes() {
    std::map<std::pair<std::uint32_t, std::uint32_t>, engine::Mesh> meshes;
    for (std::uint32_t x = scene::FIRST_TILE_X; x <= scene::LAST_TILE_X; ++x) {
        for (std::uint32_t y = scene::FIRST_TILE_Y; y <= scene::LAST_TILE_Y; ++y) {
            // A file that cannot be opened reads as no bytes at all, which is then reported below
            // under the tile's path.
            std::ifstream in(std::filesystem::path(VELMORA_DEMO_ZONE) / terrain::tile_path(x, y),
                             std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            auto parsed = qel_adt::parse_adt(bytes);
            if (!parsed || !parsed->root()) {
                ADD_FAILURE() << terrain::tile_path(x, y);
                // The remaining tiles are still read, so one run names all the tiles that fail.
                continue;
            }
            for (const qel_adt::McnkChunk& chunk : parsed->root()->mcnk_chunks) {
                // A chunk without heights or normals gets no entry. The caller's count of 9 * 256
                // meshes would notice it, as it would two chunks claiming the same place.
                if (chunk.mcvt && chunk.mcnr) {
                    meshes[{x * 16 + chunk.header.index_x, y * 16 + chunk.header.index_y}] =
                        terrain::build_chunk_mesh(chunk.header, *chunk.mcvt, *chunk.mcnr);
                }
            }
        }
    }
    return meshes;
}

// Scene x and z the same to the bit. Heights are left out: each chunk adds its own base
// height to its own relative heights, so the two sums of a shared vertex may round apart.
bool same_place(glm::vec3 a, glm::vec3 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

TEST(ChunkMesh, NeighboursInTheDemoZonePlaceTheirSharedEdgeVerticesBitForBit) {
    const auto meshes = demo_zone_meshes();
    // Three by three tiles of 16 by 16 chunks form a grid of 48 by 48 chunks. The pair counts at
    // the end of the test rest on this.
    ASSERT_EQ(meshes.size(), 9u * 256u);
    // Chunk x runs along the rows (vertex columns), chunk y down the columns (vertex rows):
    // column 8 of one chunk is column 0 of the next in x, row 8 row 0 of the next in y.
    const auto column = [](std::uint32_t i, std::uint32_t edge) { return i * 17 + edge; };
    // Both helpers take the place along the edge first and the edge itself, 0 or 8, second: row(3,
    // 8) is vertex 139, column(3, 8) is vertex 59.
    const auto row = [](std::uint32_t i, std::uint32_t edge) { return edge * 17 + i; };
    std::size_t pairs = 0, across_tiles = 0, differing = 0;
    std::ostringstream first;
    for (const auto& [at, mesh] : meshes) {
        for (bool along_x : {true, false}) {
            // Each chunk looks only at its next neighbour in x and in y, so each shared edge is
            // met once.
            const std::pair next{at.first + (along_x ? 1 : 0), at.second + (along_x ? 0 : 1)};
            const auto found = meshes.find(next);
            if (found == meshes.end()) {
                continue;  // the zone's edge
            }
            ++pairs;
            // A neighbour whose index is a multiple of 16 is the first chunk of its tile, so this
            // edge joins two tiles read from different files.
            across_tiles += (along_x ? next.first % 16 : next.second % 16) == 0;
            for (std::uint32_t i = 0; i < 9; ++i) {
                const std::uint32_t mine = along_x ? column(i, 8) : row(i, 8);
                const std::uint32_t theirs = along_x ? column(i, 0) : row(i, 0);
                const glm::vec3 a = mesh.positions[mine], b = found->second.positions[theirs];
                // The counter goes up for each vertex that differs, but only the first is
                // described, which keeps a failure readable.
                if (!same_place(a, b) && differing++ == 0) {
                    // Nine digits are enough to tell any two floats apart; the default six could
                    // print two different places alike.
                    first.precision(9);
                    first << "chunk (" << at.first << ", " << at.second << ") vertex " << mine << " at ("
                          << a.x << ", " << a.y << ", " << a.z << "), its neighbour's at (" << b.x << ", "
                          << b.y << ", " << b.z << ")";
                }
            }
        }
    }
    // A line of 48 chunks has 47 inner edges, there are 48 such lines, and both directions count:
    // 4,512 pairs. The count shows that the comparison did not pass for want of neighbours.
    EXPECT_EQ(pairs, 2u * 47u * 48u);
    // Two tile borders in each direction, each 48 chunks long, make 192.
    EXPECT_EQ(across_tiles, 2u * 2u * 48u);
    EXPECT_EQ(differing, 0u) << first.str();
}

// ---------------------------------------------------------------- texture indices

TEST(TextureIndices, SharedTileListInFirstUseOrder) {
    std::vector<std::uint32_t> ids;
    const std::vector<MclyLayer> first{layer(7), layer(3)};
    const std::vector<MclyLayer> second{layer(3), layer(9)};
    EXPECT_EQ(terrain::texture_indices(ids, first), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(terrain::texture_indices(ids, second), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 3, 9}));
}

TEST(TextureIndices, FifthAndLaterLayersAreIgnored) {
    std::vector<std::uint32_t> ids;
    const std::vector<MclyLayer> six{layer(1), layer(2), layer(3), layer(4), layer(5), layer(6)};
    EXPECT_EQ(terrain::texture_indices(ids, six), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // Ignored layers must stay out of the tile's list too, or textures that no chunk shows would
    // be loaded.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------- alpha map

std::uint8_t pixel(const engine::Image& image, int y, int x, int channel) {
    // A row is 64 pixels of four bytes, hence 256, and the channel is added last. The alpha map of
    // layer n is in channel n - 1.
    return image.data[static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x) * 4 + channel];
}

TEST(AlphaMap, BaseLayerAloneGivesAllZero) {
    const std::vector<MclyLayer> base{layer(0)};
    // The data is full of ones on purpose: if the base layer were read as an alpha map, the image
    // would not stay at zero.
    const std::vector<std::uint8_t> mcal(4096, 0xFF);
    const engine::Image image = terrain::build_alpha_map(base, mcal);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 64u);
    EXPECT_EQ(image.format, engine::ImageFormat::Rgba8Unorm);
    EXPECT_EQ(image.data, std::vector<std::uint8_t>(16384, 0));
    EXPECT_EQ(image.sampler.address_mode_u, engine::AddressMode::Repeat);
    EXPECT_EQ(image.sampler.mag_filter, engine::FilterMode::Nearest);
    EXPECT_EQ(image.sampler.min_filter, engine::FilterMode::Nearest);
}

TEST(AlphaMap, NibblesLowFirstTimesSeventeen) {
    std::vector<std::uint8_t> mcal(2048, 0);
    // One byte holds two pixels of four bits, the low half first. 0xF is 15 * 17 = 255 and 0x2 is
    // 2 * 17 = 34, so the factor 17 spreads 0 to 15 over the whole range of a byte.
    mcal[0] = 0x2F;
    const std::vector<MclyLayer> layers{layer(0), layer(1)};
    const engine::Image image = terrain::build_alpha_map(layers, mcal);
    EXPECT_EQ(pixel(image, 0, 0, 0), 255);
    EXPECT_EQ(pixel(image, 0, 1, 0), 34);
    EXPECT_EQ(pixel(image, 0, 0, 1), 0);
    EXPECT_EQ(pixel(image, 0, 0, 3), 0);  // alpha is never written
}

TEST(AlphaMap, LastRowAndColumnRepeatTheOnesBefore) {
    std::vector<std::uint8_t> mcal(2048, 0);
    // The bytes differ from place to place, so a repeated pixel can be told from one read at its
    // own place. Pixel (62, 62) comes from byte 2015, which is 0x19, and gives 9 * 17 = 153; read
    // at its own place, pixel (63, 63) would give 255.
    for (std::size_t i = 0; i < mcal.size(); ++i)
        mcal[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<MclyLayer> layers{layer(0), layer(1)};
    const engine::Image image = terrain::build_alpha_map(layers, mcal);
    EXPECT_EQ(pixel(image, 63, 63, 0), pixel(image, 62, 62, 0));
    EXPECT_EQ(pixel(image, 63, 10, 0), pixel(image, 62, 10, 0));
    EXPECT_EQ(pixel(image, 10, 63, 0), pixel(image, 10, 62, 0));
    // Row 62, column 62: byte (62 * 64 + 62) / 2, its low nibble.
    EXPECT_EQ(pixel(image, 62, 62, 0), (mcal[(62 * 64 + 62) / 2] & 0x0F) * 17);
}

TEST(AlphaMap, MapThatDoesNotFitLeavesOnlyItsChannelEmpty) {
    std::vector<std::uint8_t> mcal(4096, 0);
    mcal[2048] = 0x0F;  // second map's first pixel
    // A map takes 2,048 bytes, so it fits when its offset + 2,048 is at most the size of the data.
    // Offset 2048 fits exactly; 2049 is one byte too far.
    const std::vector<MclyLayer> layers{layer(0), layer(1, 1), layer(2, 2048), layer(3, 2049)};
    const engine::Image image = terrain::build_alpha_map(layers, mcal);
    EXPECT_EQ(pixel(image, 0, 0, 0), 0);  // offset 1 fits: it reads the zeros there
    EXPECT_EQ(pixel(image, 0, 0, 1), 255);  // the map at 2048
    EXPECT_EQ(pixel(image, 0, 0, 2), 0);  // 2049 + 2048 > 4096: left at 0
}

// A layer whose map does not fit must not hold up the ones after it: layer 1 would need 2,049
// bytes and stays at zero, while layer 2 reads from offset 0 as usual.
TEST(AlphaMap, OffsetOneInA2048ByteMcalLeavesTheChannelZero) {
    std::vector<std::uint8_t> mcal(2048, 0xFF);
    const std::vector<MclyLayer> layers{layer(0), layer(1, 1), layer(2)};
    const engine::Image image = terrain::build_alpha_map(layers, mcal);
    EXPECT_EQ(pixel(image, 5, 5, 0), 0);
    EXPECT_EQ(pixel(image, 5, 5, 1), 255);
}

// ---------------------------------------------------------------- liquids

MclqChunk liquid(float min, float max, std::uint8_t tile_byte = 0) {
    MclqChunk l;
    l.min_height = min;
    l.max_height = max;
    // A liquid has nine by nine vertices at the cell corners and no centres, unlike the ground, so
    // it has 81 of them and eight by eight tiles.
    l.vertices.resize(81);
    for (auto& v : l.vertices)
        v.height = min;
    l.tiles.fill(tile_byte);
    return l;
}

// Vertex 10 is row 1, column 1, so the expected values show one step along both axes, and a swap
// of rows and columns would be seen.
TEST(LiquidSurface, ChunkAddsEightyOneVerticesAndTwoTrianglesPerShownTile) {
    terrain::LiquidAccumulator acc;
    acc.add_chunk(header_at(10400.0f, 900.0f, 0.0f), liquid(1.0f, 2.0f));
    const engine::Mesh mesh = acc.build_mesh();
    EXPECT_EQ(mesh.positions.size(), 81u);
    EXPECT_EQ(mesh.indices.size(), 64u * 6);
    EXPECT_EQ(mesh.normals, std::vector<glm::vec3>(81, glm::vec3(0, 1, 0)));
    EXPECT_FLOAT_EQ(mesh.positions[10].x, static_cast<float>(900.0 - 100.0 / 24.0 - 832.463f));
    EXPECT_FLOAT_EQ(mesh.positions[10].z, static_cast<float>(10400.0 - 100.0 / 24.0 - 10311.3f));
    EXPECT_FLOAT_EQ(mesh.positions[10].y, 1.0f - 1326.41f);
    // Texture coordinates count cells from the map's origin, not the chunk's corner. The pattern
    // therefore runs on from one chunk to the next without a jump.
    EXPECT_FLOAT_EQ(mesh.uvs[10].x, (900.0f - CELL) / CELL);
    EXPECT_FLOAT_EQ(mesh.uvs[10].y, (10400.0f - CELL) / CELL);
    // Vertices 0 and 1 are the tile's upper corners, 9 and 10 the ones a row below. The two
    // triangles share the diagonal from 1 to 9 and run the same way round.
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 9, 1, 1, 9, 10}));
}

// The tile byte 0x4F hides a tile, where 0 shows it. The vertices stay, so each chunk takes 81
// places whatever it shows, and has_triangles is what tells whether there is anything to draw.
TEST(LiquidSurface, HiddenTilesAddVerticesButNoTriangles) {
    terrain::LiquidAccumulator acc;
    acc.add_chunk(header_at(0, 0, 0), liquid(0.0f, 1.0f, 0x4F));
    EXPECT_FALSE(acc.has_triangles());
    EXPECT_EQ(acc.build_mesh().positions.size(), 81u);
}

// Finite heights are held between the liquid's minimum and maximum: 5 becomes 2, and -5 becomes 1.
// Infinity becomes the minimum rather than the maximum, and a vertex missing from the end of the
// list also takes the minimum.
TEST(LiquidSurface, HeightsAreClampedAndNonFiniteOnesTakeTheMinimum) {
    MclqChunk l = liquid(1.0f, 2.0f);
    l.vertices[0].height = std::numeric_limits<float>::quiet_NaN();
    l.vertices[1].height = std::numeric_limits<float>::infinity();
    l.vertices[2].height = 5.0f;
    l.vertices[3].height = -5.0f;
    l.vertices[4].height = 1.5f;
    l.vertices.resize(80);  // the last vertex is missing
    terrain::LiquidAccumulator acc;
    // The header's height is not zero here, yet it must not enter the result: liquid heights are
    // already absolute, unlike the ground's. Added by mistake, it would make the first value
    // 1327.41 instead of 1.
    acc.add_chunk(header_at(0, 0, 1326.41f), l);
    const engine::Mesh mesh = acc.build_mesh();
    const float expected[] = {1.0f, 1.0f, 2.0f, 1.0f, 1.5f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(mesh.positions[i].y + 1326.41f, expected[i]) << i;
    EXPECT_FLOAT_EQ(mesh.positions[80].y + 1326.41f, 1.0f);
}

TEST(LiquidSurface, SecondChunkIndicesStartAtEightyOne) {
    terrain::LiquidAccumulator acc;
    acc.add_chunk(header_at(0, 0, 0), liquid(0.0f, 0.0f));
    acc.add_chunk(header_at(-33.3f, 0, 0), liquid(0.0f, 0.0f));
    const engine::Mesh mesh = acc.build_mesh();
    EXPECT_EQ(mesh.positions.size(), 162u);
    // The first chunk's 64 tiles use 384 indices, so this is the second chunk's first one, its
    // vertex 0 moved up by the 81 vertices before it.
    EXPECT_EQ(mesh.indices[64 * 6], 81u);
}

TEST(LiquidSurface, NeighbouringChunksMeetBitForBit) {
    // Corners as files store them: the f32 of places on the map's vertex grid, where the
    // rounding differs from chunk to chunk. Liquid vertex (row i, column j) is i * 9 + j.
    const double cell = 100.0 / 24.0;
    std::size_t differing = 0;
    // Goes through 16 chunk corners eight cells apart, so that many different roundings of the
    // corner are tried.
    for (int k = 2496; k < 2496 + 16 * 8; k += 8) {
        const auto at = [cell](int cells) { return static_cast<float>(cells * cell); };
        // A new accumulator each time keeps the three chunks at the vertex bases 0, 81 and 162, on
        // which the indices below depend.
        terrain::LiquidAccumulator acc;
        acc.add_chunk(header_at(at(k), at(k + 200), 0), liquid(0.0f, 0.0f));
        acc.add_chunk(header_at(at(k - 8), at(k + 200), 0), liquid(0.0f, 0.0f));  // next in rows
        acc.add_chunk(header_at(at(k), at(k + 192), 0), liquid(0.0f, 0.0f));  // next in columns
        const std::vector<glm::vec3> p = acc.build_mesh().positions;
        for (std::size_t i = 0; i < 9; ++i) {
            // The last row of the first chunk must equal the first row of the second, and on the
            // next line its last column the first column of the third.
            differing += p[8 * 9 + i] != p[81 + i];
            differing += p[i * 9 + 8] != p[162 + i * 9];
        }
    }
    EXPECT_EQ(differing, 0u);
}

// When several flags are set the lowest of 0x8, 0x10 and 0x20 decides: 0x18 gives kind 1 and 0x30
// gives kind 2. The flag 0x4 and no flag at all both give 0, and 0x24 gives 3 because 0x4 does not
// count against 0x20.
TEST(LiquidSurface, KindFromChunkFlags) {
    struct Case {
        std::uint32_t flags;
        std::uint8_t kind;
    } cases[] = {{0x0, 0}, {0x4, 0}, {0x8, 1}, {0x18, 1}, {0x10, 2}, {0x30, 2}, {0x20, 3}, {0x24, 3}};
    for (const Case& k : cases)
        EXPECT_EQ(terrain::liquid_kind(k.flags), k.kind) << k.flags;
}

}  // namespace
