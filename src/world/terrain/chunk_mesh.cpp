// What one map chunk becomes: its ground mesh with holes, its ground record, its alpha
// map, and its legacy liquid surface added to the tile's accumulator of that kind.
//
// Grid vertex j of the 145 has r = j / 17, c = j % 17: for c < 9 an outer vertex at
// (row r, column c), else an inner vertex at (r + 0.5, c - 9 + 0.5). Rows run toward
// smaller game X (smaller scene z), columns toward smaller game Y (smaller scene x).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "world/scene/scene.hpp"
#include "world/terrain/chunk.hpp"

namespace terrain {

namespace {

constexpr std::size_t GRID = 145;
constexpr std::uint32_t ALPHA_SIZE = 64;
constexpr std::size_t ALPHA_MAP_BYTES = 2048;  // one layer's 64 x 64 map of 4-bit values
constexpr std::size_t MAX_LAYERS = 4;

struct GridPoint {
    float row;
    float col;
};

GridPoint grid_point(std::size_t j) {
    const auto r = static_cast<float>(j / 17);
    const std::size_t c = j % 17;
    if (c < 9) {
        return {r, static_cast<float>(c)};
    }
    return {r + 0.5f, static_cast<float>(c - 9) + 0.5f};
}

// The map's vertex grid has a vertex at every whole multiple of the cell size in game X
// and Y. A file stores a chunk's corner in f32, up to 1e-3 off the grid near the map's far
// edge, so a chunk's edge reached from its own corner misses its neighbour's corner by as
// much and the sky shows through the seam. Vertices are therefore placed from their index
// on the grid, in double precision and rounded once, which gives the vertex shared by two
// chunks, in one tile or in two, the same f32 on both sides.
constexpr double GRID_CELL = 100.0 / 24.0;
// A corner nearer than this to a grid vertex is taken to be on it.
constexpr double GRID_SNAP = 0.01;

// A chunk corner's game coordinate in cells of the map's vertex grid; a corner off the
// grid (which no map places) keeps its own place.
double grid_cells(float corner) {
    const double cells = static_cast<double>(corner) / GRID_CELL;
    const double whole = std::round(cells);
    return std::abs(cells - whole) * GRID_CELL <= GRID_SNAP ? whole : cells;
}

// Scene coordinate of the point `offset` cells in from a corner `corner_cells` on the grid,
// toward smaller game coordinates, with `origin` the scene origin on that axis.
float scene_coordinate(double corner_cells, float offset, float origin) {
    return static_cast<float>((corner_cells - offset) * GRID_CELL - static_cast<double>(origin));
}

// Scene position of grid vertex j of a chunk whose corner lies at `corner_x`, `corner_y`
// cells on the grid (game X and Y), `height` its scene height.
glm::vec3 grid_position(double corner_x, double corner_y, float height, std::size_t j) {
    const GridPoint g = grid_point(j);
    return {scene_coordinate(corner_y, g.col, scene::ORIGIN_Y), height,
            scene_coordinate(corner_x, g.row, scene::ORIGIN_X)};
}

glm::vec3 grid_normal(const qel_adt::VertexNormal& n) {
    // The reader's fields are x, z, y in file order; scene axes take (z, y, x).
    const glm::vec3 v(static_cast<float>(n.z), static_cast<float>(n.y), static_cast<float>(n.x));
    const float s = 1.0f / std::sqrt(glm::dot(v, v));
    if (std::isfinite(s) && s > 0.0f) {
        return v * s;
    }
    return {0.0f, 1.0f, 0.0f};
}

bool is_hole(std::uint16_t holes, int row, int col) {
    const int bit = (row / 2) * 4 + (col / 2);
    return (holes >> bit) & 1;
}

// One side of the chunk's border, walked so that each segment's skirt, made of the
// triangles (top k, top k + 1, bottom k) and (top k + 1, bottom k + 1, bottom k), faces
// outward.
struct SkirtSide {
    std::uint32_t first;  // grid vertex at step 0
    std::int32_t step;  // grid index from one border vertex to the next
    bool reversed;  // step k runs against the side's cell numbering
    std::uint8_t BorderCells::*cells;
};

constexpr std::array<SkirtSide, 4> SIDES{{
    {0, 1, false, &BorderCells::north},
    {8 * 17 + 8, -1, true, &BorderCells::south},
    {8 * 17, -17, true, &BorderCells::west},
    {8, 17, false, &BorderCells::east},
}};

void add_skirts(engine::Mesh& mesh, BorderCells skirted) {
    for (std::uint32_t s = 0; s < SIDES.size(); ++s) {
        const SkirtSide& side = SIDES[s];
        const std::uint32_t bottom = static_cast<std::uint32_t>(GRID) + s * 9;
        for (std::uint32_t k = 0; k < 9; ++k) {
            const auto top = static_cast<std::uint32_t>(static_cast<std::int32_t>(side.first) +
                                                        side.step * static_cast<std::int32_t>(k));
            // Copied, not referenced: the vectors grow while they are read.
            const glm::vec3 position = mesh.positions[top];
            const glm::vec3 normal = mesh.normals[top];
            const glm::vec2 uv = mesh.uvs[top];
            mesh.positions.emplace_back(position.x, position.y - SKIRT_DEPTH, position.z);
            mesh.normals.push_back(normal);
            mesh.uvs.push_back(uv);
        }
        const std::uint8_t cells = skirted.*side.cells;
        for (std::uint32_t k = 0; k < 8; ++k) {
            const std::uint32_t cell = side.reversed ? 7 - k : k;
            if (((cells >> cell) & 1) == 0) {
                continue;
            }
            const auto a = static_cast<std::uint32_t>(static_cast<std::int32_t>(side.first) +
                                                      side.step * static_cast<std::int32_t>(k));
            const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(a) + side.step);
            mesh.indices.insert(mesh.indices.end(), {a, b, bottom + k, b, bottom + k + 1, bottom + k});
        }
    }
}

}  // namespace

std::array<glm::vec3, 9> border_positions(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                                          Side side) {
    const std::array<float, GRID> heights = offset_heights(header, mcvt);
    const double corner_x = grid_cells(header.position[0]);
    const double corner_y = grid_cells(header.position[1]);
    std::array<glm::vec3, 9> out;
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t j = side == Side::North   ? i
                              : side == Side::South ? 8 * 17 + i
                              : side == Side::West  ? i * 17
                                                    : i * 17 + 8;
        out[i] = grid_position(corner_x, corner_y, heights[j], j);
    }
    return out;
}

std::uint8_t cells_above(const std::array<glm::vec3, 9>& mine, const std::array<glm::vec3, 9>& theirs) {
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    std::array<bool, 9> above{};
    for (std::size_t i = 0; i < 9; ++i) {
        if (bits(mine[i].x) != bits(theirs[i].x) || bits(mine[i].z) != bits(theirs[i].z)) {
            return 0xFF;
        }
        above[i] = bits(mine[i].y) != bits(theirs[i].y) && !(mine[i].y < theirs[i].y);
    }
    std::uint8_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (above[i] || above[i + 1]) {
            out |= static_cast<std::uint8_t>(1u << i);
        }
    }
    return out;
}

BorderCells border_holes(std::uint16_t holes) {
    BorderCells out{0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << i);
        out.north |= is_hole(holes, 0, i) ? bit : 0;
        out.south |= is_hole(holes, 7, i) ? bit : 0;
        out.west |= is_hole(holes, i, 0) ? bit : 0;
        out.east |= is_hole(holes, i, 7) ? bit : 0;
    }
    return out;
}

std::uint8_t liquid_kind(std::uint32_t flags) {
    if (flags & 0x08)
        return 1;
    if (flags & 0x10)
        return 2;
    if (flags & 0x20)
        return 3;
    return 0;
}

std::array<float, 145> offset_heights(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt) {
    std::array<float, GRID> out{};
    for (std::size_t j = 0; j < GRID; ++j) {
        out[j] = mcvt.heights[j] + header.position[2] - scene::ORIGIN_Z;
    }
    return out;
}

GroundChunk build_ground_chunk(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt) {
    GroundChunk chunk;
    chunk.heights = offset_heights(header, mcvt);
    chunk.origin_z = header.position[0] - scene::ORIGIN_X;
    chunk.origin_x = header.position[1] - scene::ORIGIN_Y;
    chunk.area_id = header.area_id;
    return chunk;
}

engine::Mesh build_chunk_mesh(const qel_adt::McnkHeader& header, const qel_adt::McvtChunk& mcvt,
                              const qel_adt::McnrChunk& mcnr, BorderCells skirted) {
    engine::Mesh mesh;
    constexpr std::size_t VERTICES = GRID + SIDES.size() * 9;
    mesh.positions.reserve(VERTICES);
    mesh.normals.reserve(VERTICES);
    mesh.uvs.reserve(VERTICES);
    // Four triangles in each of the 64 cells, two under each of the 32 border segments.
    mesh.indices.reserve(std::size_t{8} * 8 * 12 + std::size_t{32} * 6);
    const std::array<float, GRID> heights = offset_heights(header, mcvt);
    const double corner_x = grid_cells(header.position[0]);  // game X: rows, scene z
    const double corner_y = grid_cells(header.position[1]);  // game Y: columns, scene x
    for (std::size_t j = 0; j < GRID; ++j) {
        const GridPoint g = grid_point(j);
        mesh.positions.push_back(grid_position(corner_x, corner_y, heights[j], j));
        mesh.uvs.emplace_back(g.col, g.row);
        mesh.normals.push_back(grid_normal(mcnr.normals[j]));
    }
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            if (is_hole(header.holes_low_res, row, col)) {
                continue;
            }
            const auto t = static_cast<std::uint32_t>(row * 17 + col);
            const std::uint32_t c = t + 9;
            // Four triangles around the centre, counter-clockwise seen from above.
            mesh.indices.insert(mesh.indices.end(),
                                {c, t, t + 17, c, t + 17, t + 18, c, t + 18, t + 1, c, t + 1, t});
        }
    }
    // No skirt under a hole: there is no ground there to close a crack against.
    const BorderCells holes = border_holes(header.holes_low_res);
    skirted.north &= static_cast<std::uint8_t>(~holes.north);
    skirted.south &= static_cast<std::uint8_t>(~holes.south);
    skirted.west &= static_cast<std::uint8_t>(~holes.west);
    skirted.east &= static_cast<std::uint8_t>(~holes.east);
    add_skirts(mesh, skirted);
    return mesh;
}

std::vector<std::uint32_t> texture_indices(std::vector<std::uint32_t>& tile_ids,
                                           std::span<const qel_adt::MclyLayer> layers) {
    std::vector<std::uint32_t> out;
    for (const qel_adt::MclyLayer& layer : layers.first(std::min(layers.size(), MAX_LAYERS))) {
        auto found = std::find(tile_ids.begin(), tile_ids.end(), layer.texture_id);
        if (found == tile_ids.end()) {
            tile_ids.push_back(layer.texture_id);
            found = tile_ids.end() - 1;
        }
        out.push_back(static_cast<std::uint32_t>(found - tile_ids.begin()));
    }
    return out;
}

namespace {

// For each byte of a 4-bit map and each colour channel, the two texels it becomes (low
// nibble first, each value times 17) with only that channel set, as 8 bytes of RGBA.
using TexelPairs = std::array<std::array<std::uint64_t, 256>, 3>;

TexelPairs make_texel_pairs() {
    TexelPairs pairs{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            std::array<std::uint8_t, 8> texels{};
            texels[k] = static_cast<std::uint8_t>((b & 0x0F) * 17);
            texels[4 + k] = static_cast<std::uint8_t>((b >> 4) * 17);
            std::memcpy(&pairs[k][b], texels.data(), texels.size());
        }
    }
    return pairs;
}

}  // namespace

engine::Image build_alpha_map(std::span<const qel_adt::MclyLayer> used, std::span<const std::uint8_t> mcal) {
    engine::Image image;
    image.width = ALPHA_SIZE;
    image.height = ALPHA_SIZE;
    image.format = engine::ImageFormat::Rgba8Unorm;
    image.data.resize(std::size_t{ALPHA_SIZE} * ALPHA_SIZE * 4);
    image.sampler.address_mode_u = engine::AddressMode::Repeat;
    image.sampler.address_mode_v = engine::AddressMode::Repeat;
    image.sampler.address_mode_w = engine::AddressMode::Repeat;
    image.sampler.mag_filter = engine::FilterMode::Nearest;
    image.sampler.min_filter = engine::FilterMode::Nearest;

    // Layers 2, 3 and 4 into R, G and B. Every map is read as uncompressed 4-bit values,
    // whatever the layer's flags say; a map that does not fit reads as zeros, and the
    // next layer still takes the next channel.
    static const std::array<std::uint8_t, ALPHA_MAP_BYTES> NO_MAP{};
    std::array<const std::uint8_t*, 3> maps{NO_MAP.data(), NO_MAP.data(), NO_MAP.data()};
    for (std::size_t k = 0; k < 3 && k + 1 < used.size(); ++k) {
        const std::size_t offset = used[k + 1].offset_in_mcal;
        if (offset + ALPHA_MAP_BYTES <= mcal.size()) {
            maps[k] = mcal.data() + offset;
        }
    }
    // Two texels of all three channels per map byte: 2,304 chunks of 64 x 64 texels are a
    // good part of a tile thread's work. The last row and column repeat the one before.
    static const TexelPairs PAIRS = make_texel_pairs();
    std::uint8_t* out = image.data.data();
    for (std::uint32_t y = 0; y < ALPHA_SIZE; ++y) {
        const std::size_t row = std::size_t{std::min(y, 62u)} * 32;
        std::uint8_t* line = out + std::size_t{y} * ALPHA_SIZE * 4;
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint64_t texels =
                PAIRS[0][maps[0][row + i]] | PAIRS[1][maps[1][row + i]] | PAIRS[2][maps[2][row + i]];
            std::memcpy(line + i * 8, &texels, sizeof texels);
        }
        std::memcpy(line + 63 * 4, line + 62 * 4, 4);
    }
    return image;
}

void LiquidAccumulator::add_chunk(const qel_adt::McnkHeader& header, const qel_adt::MclqChunk& mclq) {
    const auto base = static_cast<std::uint32_t>(positions_.size());
    const std::array<float, 3>& p = header.position;
    const double corner_x = grid_cells(p[0]);
    const double corner_y = grid_cells(p[1]);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) {
            const std::size_t v = static_cast<std::size_t>(i * 9 + j);
            float height = mclq.min_height;
            if (v < mclq.vertices.size() && std::isfinite(mclq.vertices[v].height)) {
                height = std::clamp(mclq.vertices[v].height, mclq.min_height, mclq.max_height);
            }
            const float col = static_cast<float>(j) * scene::CELL;
            const float row = static_cast<float>(i) * scene::CELL;
            positions_.emplace_back(scene_coordinate(corner_y, static_cast<float>(j), scene::ORIGIN_Y),
                                    height - scene::ORIGIN_Z,
                                    scene_coordinate(corner_x, static_cast<float>(i), scene::ORIGIN_X));
            // World cell units, so the texture runs on across chunks and tiles.
            uvs_.emplace_back((p[1] - col) / scene::CELL, (p[0] - row) / scene::CELL);
        }
    }
    for (std::uint32_t r = 0; r < 8; ++r) {
        for (std::uint32_t c = 0; c < 8; ++c) {
            if ((mclq.tiles[r * 8 + c] & 0x0F) == 0x0F) {
                continue;  // no liquid on this tile
            }
            const std::uint32_t b = base + r * 9 + c;
            indices_.insert(indices_.end(), {b, b + 9, b + 1, b + 1, b + 9, b + 10});
        }
    }
}

engine::Mesh LiquidAccumulator::build_mesh() const {
    engine::Mesh mesh;
    mesh.positions = positions_;
    mesh.normals.assign(positions_.size(), glm::vec3(0.0f, 1.0f, 0.0f));
    mesh.uvs = uvs_;
    mesh.indices = indices_;
    return mesh;
}

}  // namespace terrain
