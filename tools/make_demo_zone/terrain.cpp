// The nine terrain tiles and their layer textures.
//
// [SECTION] ground: the height field with its hills, plaza, lake basin and magma pool
// [SECTION] layers: which layer textures a map chunk uses and their alpha maps
// [SECTION] map chunks: MCNK with MCVT, MCNR, MCLY, MCRF, MCAL and MCLQ
// [SECTION] tiles: the root file around the 256 map chunks
// [SECTION] textures: the layer textures' pictures
#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>

#include "blp.hpp"
#include "bytes.hpp"
#include "demo.hpp"
#include "layout.hpp"
#include "pattern.hpp"

namespace demo {

namespace {

using namespace layout;

constexpr std::uint32_t ADT_VERSION = 18;
constexpr std::uint32_t MCNK_FLAG_WATER = 0x04;  // a river: liquid kind 0
constexpr std::uint32_t MCNK_FLAG_MAGMA = 0x10;  // liquid kind 2
constexpr std::uint32_t MCLY_USE_ALPHA = 0x100;
constexpr std::uint8_t LIQUID_TILE_DRY = 0x0F;  // the low four bits set: no liquid in the cell
constexpr int ALPHA_SIZE = 64;
constexpr std::size_t ALPHA_BYTES = 2048;  // 64 x 64 values of four bits

// ============================================================ ground

double distance(const Spot& spot, double north, double west) {
    return std::hypot(north - spot.north, west - spot.west);
}

// Pulls h toward `level` inside `inner` of the spot, fading out at `outer`.
double flatten(double h, double level, const Spot& spot, double north, double west, double inner,
               double outer) {
    double t = smoothstep(static_cast<float>(inner), static_cast<float>(outer),
                          static_cast<float>(distance(spot, north, west)));
    return level + (h - level) * t;
}

// Rolling hills over a slope that rises to the north, a ridge to the east and a steep
// mound to the north-west, behind the tower as seen from the origin.
double hills(double north, double west) {
    double mound = (north - MOUND.north) * (north - MOUND.north) + (west - MOUND.west) * (west - MOUND.west);
    return 1322.0 + 14.0 * std::sin(north / 80.0 + 0.4) * std::cos(west / 90.0 - 0.3) +
           18.0 *
               (fractal_noise(static_cast<float>(north / 70.0), static_cast<float>(west / 70.0), 21) - 0.5) +
           0.035 * north + 30.0 * smoothstep(150.0f, 520.0f, static_cast<float>(-west)) +
           MOUND_HEIGHT * std::exp(-mound / (2 * MOUND.radius * MOUND.radius));
}

const double LAKE_FLAT = std::floor(hills(LAKE.north, LAKE.west));
const double LAKE_LEVEL = LAKE_FLAT - 3.0;
const double MAGMA_FLAT = std::floor(hills(MAGMA.north, MAGMA.west));
const double MAGMA_LEVEL = MAGMA_FLAT - 2.5;

// The ground height (game Z) at an offset from the origin.
double ground(double north, double west) {
    double h = hills(north, west);
    h = flatten(h, LAKE_FLAT, LAKE, north, west, 130, 200);
    double d = distance(LAKE, north, west);
    h -= LAKE_DEPTH * std::exp(-(d / 80.0) * (d / 80.0));
    h = flatten(h, MAGMA_FLAT, MAGMA, north, west, 40, 90);
    d = distance(MAGMA, north, west);
    h -= MAGMA_DEPTH * std::exp(-(d / 22.0) * (d / 22.0));
    return flatten(h, PLAZA_Z, PLAZA, north, west, PLAZA.radius, PLAZA.radius + 40);
}

// One map chunk's place: its tile and its index in the tile, and its north-west corner.
struct ChunkPlace {
    int tile_x, tile_y, chunk_x, chunk_y;
    double north_x, west_y;  // game X and Y of the corner

    int global_x() const { return (tile_x - FIRST_TILE_X) * 16 + chunk_x; }
    int global_y() const { return (tile_y - FIRST_TILE_Y) * 16 + chunk_y; }
    // Offsets from the origin of a point `rows` cells south and `cols` cells east of the corner.
    double north(double rows) const { return north_x - rows * CELL_SIZE - ORIGIN_X; }
    double west(double cols) const { return west_y - cols * CELL_SIZE - ORIGIN_Y; }
};

// ============================================================ layers

// The glade's middle, where flowers grow thickest.
const Spot GLADE{layout::chunk_north_x(FIRST_TILE_Y, 21) - ORIGIN_X,
                 layout::chunk_west_y(FIRST_TILE_X, 11) - ORIGIN_Y, 30};

double distance_to_segment(double n, double w, double n0, double w0, double n1, double w1) {
    double dn = n1 - n0, dw = w1 - w0;
    double t = std::clamp(((n - n0) * dn + (w - w0) * dw) / (dn * dn + dw * dw), 0.0, 1.0);
    return std::hypot(n - (n0 + t * dn), w - (w0 + t * dw));
}

// How strongly each layer texture covers a point, 0 to 1; `slope` is the ground's rise per unit.
float layer_cover(LayerTexture texture, double n, double w, double h, double slope) {
    auto f = [](double v) { return static_cast<float>(v); };
    switch (texture) {
        case DIRT: {
            float yard = 1.0f - smoothstep(16.0f, 24.0f, f(std::hypot(n - 12.0, w)));
            float path =
                1.0f - smoothstep(4.0f, 8.0f, f(distance_to_segment(n, w, 10, 0, LAKE.north, LAKE.west)));
            return std::max(yard, path);
        }
        case SAND: {
            if (distance(LAKE, n, w) > LAKE.radius + 60)
                return 0.0f;
            return 1.0f - smoothstep(f(LAKE_LEVEL + 0.5), f(LAKE_LEVEL + 3.5), f(h));
        }
        case ROCK: {
            float steep = smoothstep(0.3f, 0.6f, f(slope));
            float rim = 1.0f - smoothstep(f(MAGMA.radius), f(MAGMA.radius + 25), f(distance(MAGMA, n, w)));
            return std::max(steep, rim);
        }
        case FLOWERS: {
            float patches = smoothstep(0.66f, 0.78f, fractal_noise(f(n / 45), f(w / 45), 31));
            float sprinkle = 0.2f * value_noise(f(n / 9), f(w / 9), 32);
            float glade =
                1.0f - smoothstep(f(GLADE.radius - 10), f(GLADE.radius + 10), f(distance(GLADE, n, w)));
            // Nothing grows on the yard and the path.
            return std::max({patches, sprinkle, glade}) * (1.0f - layer_cover(DIRT, n, w, h, slope));
        }
        default: return 0.0f;
    }
}

struct Layer {
    LayerTexture texture = GRASS;
    std::array<std::uint8_t, ALPHA_SIZE * ALPHA_SIZE> alpha{};  // 0..15 per pixel, rows from the north
    std::uint32_t total = 0;
};

// The chunk's layers: grass, then up to three of dirt, sand, rock and flowers, those
// that show in the chunk (the faintest dropped first when there are four).
std::vector<Layer> chunk_layers(const ChunkPlace& place) {
    constexpr int N = ALPHA_SIZE + 1;
    std::vector<double> heights(N * N);
    auto at = [&](int row, int col) { return heights[static_cast<std::size_t>(row * N + col)]; };
    for (int row = 0; row < N; ++row)
        for (int col = 0; col < N; ++col)
            heights[static_cast<std::size_t>(row * N + col)] =
                ground(place.north(row / 8.0), place.west(col / 8.0));
    const double step = CELL_SIZE / 8.0;

    std::vector<Layer> candidates;
    for (LayerTexture texture : {DIRT, SAND, ROCK, FLOWERS}) {
        Layer layer{texture};
        std::uint8_t peak = 0;
        for (int y = 0; y < ALPHA_SIZE; ++y)
            for (int x = 0; x < ALPHA_SIZE; ++x) {
                double h = (at(y, x) + at(y + 1, x) + at(y, x + 1) + at(y + 1, x + 1)) / 4;
                double dn = (at(y, x) + at(y, x + 1) - at(y + 1, x) - at(y + 1, x + 1)) / (2 * step);
                double dw = (at(y, x) + at(y + 1, x) - at(y, x + 1) - at(y + 1, x + 1)) / (2 * step);
                float cover = layer_cover(texture, place.north((y + 0.5) / 8.0), place.west((x + 0.5) / 8.0),
                                          h, std::hypot(dn, dw));
                auto v = static_cast<std::uint8_t>(std::lround(std::clamp(cover, 0.0f, 1.0f) * 15.0f));
                layer.alpha[static_cast<std::size_t>(y * ALPHA_SIZE + x)] = v;
                layer.total += v;
                peak = std::max(peak, v);
            }
        if (peak >= 2)
            candidates.push_back(layer);
    }
    if (candidates.size() > 3) {
        auto faintest = std::min_element(candidates.begin(), candidates.end(),
                                         [](const Layer& a, const Layer& b) { return a.total < b.total; });
        candidates.erase(faintest);
    }
    std::vector<Layer> layers{Layer{GRASS}};
    layers.insert(layers.end(), candidates.begin(), candidates.end());
    if (layers.size() == 1) {  // nothing showed: a faint sprinkle of flowers keeps two layers
        Layer flowers{FLOWERS};
        for (std::size_t i = 0; i < flowers.alpha.size(); ++i)
            flowers.alpha[i] = (i / 9 + i / 64) % 3 == 0 ? 1 : 0;
        layers.push_back(flowers);
    }
    return layers;
}

// Four bits per pixel, two pixels per byte, the even column in the low bits.
Bytes pack_alpha(const Layer& layer) {
    Bytes out(ALPHA_BYTES);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(layer.alpha[i * 2] | layer.alpha[i * 2 + 1] << 4);
    return out;
}

// ============================================================ map chunks

// The grid's vertex j: 9 outer vertices (cell corners) then 8 inner ones (cell
// centres) per row pair; returns its row and column in cells.
std::pair<double, double> grid_vertex(int j) {
    int r = j / 17, c = j % 17;
    if (c < 9)
        return {r, c};
    return {r + 0.5, c - 8.5};
}

struct Liquid {
    std::uint32_t flag = 0;  // the MCNK flag of its kind
    double level = 0;
    std::array<std::uint8_t, 64> tiles{};
};

// The chunk's liquid when part of it lies below the lake's or the magma pool's surface.
std::optional<Liquid> chunk_liquid(const ChunkPlace& place) {
    struct Pool {
        const Spot& spot;
        double level;
        std::uint32_t flag;
    };
    for (const Pool& pool :
         {Pool{LAKE, LAKE_LEVEL, MCNK_FLAG_WATER}, Pool{MAGMA, MAGMA_LEVEL, MCNK_FLAG_MAGMA}}) {
        if (distance(pool.spot, place.north(4), place.west(4)) > pool.spot.radius + CHUNK_SIZE)
            continue;
        Liquid liquid{pool.flag, pool.level, {}};
        bool wet = false;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                double lowest = std::min({ground(place.north(row), place.west(col)),
                                          ground(place.north(row + 1), place.west(col)),
                                          ground(place.north(row), place.west(col + 1)),
                                          ground(place.north(row + 1), place.west(col + 1))});
                bool cell_wet = lowest < pool.level;
                liquid.tiles[static_cast<std::size_t>(row * 8 + col)] = cell_wet ? 0x00 : LIQUID_TILE_DRY;
                wet = wet || cell_wet;
            }
        if (wet)
            return liquid;
    }
    return std::nullopt;
}

// MCLQ body: the height range, 9 x 9 vertices (four bytes of depth and flow, or of
// texture coordinates for magma, then the height) and 8 x 8 cell bytes.
Bytes liquid_body(const ChunkPlace& place, const Liquid& liquid) {
    ByteWriter w;
    auto level = static_cast<float>(liquid.level);
    w.f32(level);
    w.f32(level);
    for (int row = 0; row <= 8; ++row)
        for (int col = 0; col <= 8; ++col) {
            if (liquid.flag == MCNK_FLAG_MAGMA) {
                w.u16(static_cast<std::uint16_t>(col * 32));
                w.u16(static_cast<std::uint16_t>(row * 32));
            } else {
                double depth = liquid.level - ground(place.north(row), place.west(col));
                w.u8(static_cast<std::uint8_t>(std::clamp(depth * 20.0, 0.0, 255.0)));
                w.zeros(3);  // flow 0, flow 1, filler
            }
            w.f32(level);
        }
    w.bytes(liquid.tiles);
    return w.take();
}

Bytes sub_chunk(std::string_view id, const Bytes& data) {
    ByteWriter w;
    std::size_t at = w.begin_chunk(id);
    w.bytes(data);
    w.end_chunk(at);
    return w.take();
}

struct ChunkRefs {
    std::vector<std::uint32_t> doodads;  // indices into the tile's MDDF
    std::vector<std::uint32_t> wmos;  // indices into the tile's MODF
};

std::uint16_t chunk_holes(const ChunkPlace& place) {
    for (const Holes& holes : HOLES)
        if (holes.global_x == place.global_x() && holes.global_y == place.global_y())
            return holes.mask;
    return 0;
}

// One whole MCNK chunk: its 128-byte header, then the sub-chunks it points at.
Bytes map_chunk(const ChunkPlace& place, const ChunkRefs& refs) {
    const double base = ground(place.north(0), place.west(0));
    ByteWriter mcvt, mcnr;
    for (int j = 0; j < 145; ++j) {
        auto [row, col] = grid_vertex(j);
        double n = place.north(row), w = place.west(col);
        mcvt.f32(static_cast<float>(ground(n, w) - base));
        const double e = 0.5;
        double dn = (ground(n + e, w) - ground(n - e, w)) / (2 * e);
        double dw = (ground(n, w + e) - ground(n, w - e)) / (2 * e);
        double len = std::sqrt(dn * dn + dw * dw + 1);
        // Game X, Y and Z (up) of the unit normal, as signed bytes.
        for (double v : {-dn / len, -dw / len, 1 / len})
            mcnr.i8(static_cast<std::int8_t>(std::lround(v * 127)));
    }
    mcnr.zeros(13);  // the normals' trailing padding

    std::vector<Layer> layers = chunk_layers(place);
    ByteWriter mcly, mcal;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        mcly.u32(layers[k].texture);
        mcly.u32(k == 0 ? 0 : MCLY_USE_ALPHA);
        mcly.u32(k == 0 ? 0 : static_cast<std::uint32_t>((k - 1) * ALPHA_BYTES));
        mcly.u32(0);  // ground effect
        if (k > 0)
            mcal.bytes(pack_alpha(layers[k]));
    }
    ByteWriter mcrf;
    for (std::uint32_t i : refs.doodads)
        mcrf.u32(i);
    for (std::uint32_t i : refs.wmos)
        mcrf.u32(i);

    std::optional<Liquid> liquid = chunk_liquid(place);

    // Sub-chunk offsets count from the MCNK chunk's first byte; the header ends at 136.
    std::vector<Bytes> subs{sub_chunk("MCVT", mcvt.data()), sub_chunk("MCNR", mcnr.data()),
                            sub_chunk("MCLY", mcly.data()), sub_chunk("MCRF", mcrf.data()),
                            sub_chunk("MCAL", mcal.data())};
    if (liquid)
        subs.push_back(sub_chunk("MCLQ", liquid_body(place, *liquid)));
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 136;
    for (const Bytes& s : subs) {
        offsets.push_back(at);
        at += static_cast<std::uint32_t>(s.size());
    }

    ByteWriter w;
    std::size_t chunk = w.begin_chunk("MCNK");
    w.u32(liquid ? liquid->flag : 0);
    w.u32(static_cast<std::uint32_t>(place.chunk_x));
    w.u32(static_cast<std::uint32_t>(place.chunk_y));
    w.u32(static_cast<std::uint32_t>(layers.size()));
    w.u32(static_cast<std::uint32_t>(refs.doodads.size()));
    w.u32(offsets[0]);  // MCVT
    w.u32(offsets[1]);  // MCNR
    w.u32(offsets[2]);  // MCLY
    w.u32(offsets[3]);  // MCRF
    w.u32(offsets[4]);  // MCAL
    w.u32(static_cast<std::uint32_t>(mcal.size()));
    w.u32(0);  // no shadow map
    w.u32(0);
    w.u32(area_of_chunk(place.global_x(), place.global_y(), AREA_WEST, AREA_GLADE, AREA_EAST));
    w.u32(static_cast<std::uint32_t>(refs.wmos.size()));
    w.u16(chunk_holes(place));
    w.u16(0);
    w.zeros(24);  // low-quality texture map, doodad switches, reserved
    w.u32(0);  // no sound emitters
    w.u32(0);
    w.u32(liquid ? offsets[5] : 0);
    w.u32(liquid ? static_cast<std::uint32_t>(subs[5].size() - 8) : 0);
    w.f32(static_cast<float>(place.north_x));
    w.f32(static_cast<float>(place.west_y));
    w.f32(static_cast<float>(base));
    w.u32(0);  // no vertex colours
    w.u32(0);  // no vertex lighting
    w.u32(0);
    for (const Bytes& s : subs)
        w.bytes(s);
    w.end_chunk(chunk);
    return w.take();
}

// ============================================================ tiles

// A name chunk (MTEX, MMDX, MWMO): the names one after another, each ending in a NUL.
// Returns each name's offset in the chunk's data.
std::vector<std::uint32_t> names_chunk(ByteWriter& w, std::string_view id,
                                       const std::vector<const char*>& names) {
    std::vector<std::uint32_t> offsets;
    std::size_t at = w.begin_chunk(id);
    for (const char* name : names) {
        offsets.push_back(static_cast<std::uint32_t>(w.size() - at - 8));
        w.cstring(name);
    }
    w.end_chunk(at);
    return offsets;
}

void offsets_chunk(ByteWriter& w, std::string_view id, const std::vector<std::uint32_t>& offsets) {
    std::size_t at = w.begin_chunk(id);
    for (std::uint32_t offset : offsets)
        w.u32(offset);
    w.end_chunk(at);
}

// Placement position as the tiles store it: mirrored against the map's edge.
void placement_position(ByteWriter& w, double north, double west) {
    double z = ground(north, west);
    w.f32(static_cast<float>(MAP_EDGE - (ORIGIN_Y + west)));
    w.f32(static_cast<float>(z));
    w.f32(static_cast<float>(MAP_EDGE - (ORIGIN_X + north)));
}

int chunk_index_of(double edge, double coordinate) {
    return std::clamp(static_cast<int>(std::floor((edge - coordinate) / CHUNK_SIZE)), 0, 15);
}

Bytes tile_file(int tile_x, int tile_y, const std::vector<Placement>& all) {
    std::vector<Placement> doodads;
    for (const Placement& p : all)
        if (tile_lists(tile_x, tile_y, p.north, p.west))
            doodads.push_back(p);
    bool has_tower = tile_lists(tile_x, tile_y, TOWER.north, TOWER.west);

    // Which map chunk refers to each placement.
    std::array<ChunkRefs, CHUNKS_PER_TILE> refs;
    double north_edge = MAP_EDGE - tile_y * TILE_SIZE, west_edge = MAP_EDGE - tile_x * TILE_SIZE;
    auto chunk_of = [&](double north, double west) {
        return chunk_index_of(north_edge, ORIGIN_X + north) * 16 + chunk_index_of(west_edge, ORIGIN_Y + west);
    };
    for (std::uint32_t i = 0; i < doodads.size(); ++i)
        refs[static_cast<std::size_t>(chunk_of(doodads[i].north, doodads[i].west))].doodads.push_back(i);
    if (has_tower)
        refs[static_cast<std::size_t>(chunk_of(TOWER.north, TOWER.west))].wmos.push_back(0);

    ByteWriter w;
    std::size_t at = w.begin_chunk("MVER");
    w.u32(ADT_VERSION);
    w.end_chunk(at);
    std::size_t mhdr = w.begin_chunk("MHDR");
    w.zeros(64);
    w.end_chunk(mhdr);
    // MHDR's offsets count from the start of its data.
    // MHDR's fields after its flags: where each chunk starts.
    enum MhdrField : std::size_t { MCIN = 1, MTEX, MMDX, MMID, MWMO, MWID, MDDF, MODF };
    auto mark = [&](MhdrField field) {
        w.put_u32(mhdr + 8 + field * 4, static_cast<std::uint32_t>(w.size() - mhdr - 8));
    };
    mark(MCIN);
    std::size_t mcin = w.begin_chunk("MCIN");
    w.zeros(CHUNKS_PER_TILE * 16);
    w.end_chunk(mcin);

    std::vector<const char*> textures, models, wmos;
    for (const TextureFile& t : LAYER_TEXTURES)
        textures.push_back(t.name);
    for (const DoodadFile& d : DOODADS)
        models.push_back(d.name);
    if (has_tower)
        wmos.push_back(TOWER_NAME);
    mark(MTEX);
    names_chunk(w, "MTEX", textures);
    mark(MMDX);
    std::vector<std::uint32_t> model_offsets = names_chunk(w, "MMDX", models);
    mark(MMID);
    offsets_chunk(w, "MMID", model_offsets);
    mark(MWMO);
    std::vector<std::uint32_t> wmo_offsets = names_chunk(w, "MWMO", wmos);
    mark(MWID);
    offsets_chunk(w, "MWID", wmo_offsets);
    mark(MDDF);
    at = w.begin_chunk("MDDF");
    for (const Placement& p : doodads) {
        w.u32(p.model);  // index into MMID
        w.u32(p.unique_id);
        placement_position(w, p.north, p.west);
        w.f32(0);
        w.f32(p.yaw);
        w.f32(0);
        w.u16(p.scale);
        w.u16(0);
    }
    w.end_chunk(at);
    mark(MODF);
    at = w.begin_chunk("MODF");
    if (has_tower) {
        w.u32(0);  // index into MWID
        w.u32(TOWER_UNIQUE_ID);
        placement_position(w, TOWER.north, TOWER.west);
        w.f32(0);
        w.f32(0);
        w.f32(0);
        // Bounds in the same mirrored axes, generous around the tower.
        double x = MAP_EDGE - (ORIGIN_Y + TOWER.west), z = MAP_EDGE - (ORIGIN_X + TOWER.north);
        double y = ground(TOWER.north, TOWER.west);
        for (double v : {x - 12, y - 1, z - 12})
            w.f32(static_cast<float>(v));
        for (double v : {x + 12, y + 16, z + 12})
            w.f32(static_cast<float>(v));
        w.u16(0);
        w.u16(TOWER_DOODAD_SET);
        w.u16(0);
        w.u16(0);
    }
    w.end_chunk(at);

    for (int i = 0; i < CHUNKS_PER_TILE; ++i) {
        ChunkPlace place{
            tile_x, tile_y, i % 16, i / 16, chunk_north_x(tile_y, i / 16), chunk_west_y(tile_x, i % 16)};
        auto offset = static_cast<std::uint32_t>(w.size());
        Bytes chunk = map_chunk(place, refs[static_cast<std::size_t>(i)]);
        w.bytes(chunk);
        std::size_t entry = mcin + 8 + static_cast<std::size_t>(i) * 16;
        w.put_u32(entry, offset);
        w.put_u32(entry + 4, static_cast<std::uint32_t>(chunk.size()));
    }
    return w.take();
}

// ============================================================ textures

Image layer_picture(LayerTexture texture, std::uint32_t size) {
    auto s = static_cast<float>(size);
    switch (texture) {
        case GRASS:  // two greens in a checker of four squares a side, with speckled blades
            return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
                bool light =
                    ((x * 4 / static_cast<std::uint32_t>(s)) + (y * 4 / static_cast<std::uint32_t>(s))) % 2;
                Rgba base = light ? Rgba{86, 140, 50} : Rgba{62, 112, 38};
                float blade = hash01(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 41);
                float patch = fractal_noise(x / s * 8, y / s * 8, 42, 8);
                return shade(base, 0.8f + 0.35f * patch + (blade > 0.9f ? 0.25f : 0.0f));
            });
        case DIRT:  // brown with dark pebbles
            return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
                float grain = fractal_noise(x / s * 16, y / s * 16, 43, 16);
                float pebble = value_noise(x / s * 32, y / s * 32, 44, 32);
                Rgba c = shade(Rgba{128, 88, 52}, 0.8f + 0.4f * grain);
                return pebble > 0.78f ? shade(c, 0.55f) : c;
            });
        case SAND:  // pale yellow with ripples across it
            return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
                float ripple =
                    0.5f + 0.5f * std::sin((y / s * 12 + 0.3f * std::sin(x / s * 6.2831853f)) * 6.2831853f);
                return shade(Rgba{214, 192, 132}, 0.85f + 0.18f * ripple);
            });
        case ROCK:  // grey blocks with dark joints
            return draw(size, size, [s, size](std::uint32_t x, std::uint32_t y) {
                std::uint32_t block = size / 4, row = y / (block / 2);
                std::uint32_t shifted = x + (row % 2) * block / 2;
                bool joint = y % (block / 2) < 3 || shifted % block < 3;
                float tone = hash01(static_cast<std::int32_t>((shifted / block) % 4),
                                    static_cast<std::int32_t>(row), 45);
                float grain = fractal_noise(x / s * 16, y / s * 16, 46, 16);
                Rgba c = shade(Rgba{128, 128, 134}, 0.75f + 0.3f * tone + 0.2f * grain);
                return joint ? shade(c, 0.45f) : c;
            });
        default:  // flowers: pink, violet and white blossoms on green
            return draw(size, size, [s, size](std::uint32_t x, std::uint32_t y) {
                constexpr std::uint32_t GRID = 8;
                std::uint32_t cell = size / GRID;
                auto cx = static_cast<std::int32_t>(x / cell), cy = static_cast<std::int32_t>(y / cell);
                float px =
                    (static_cast<float>(cx) + 0.25f + 0.5f * hash01(cx, cy, 47)) * static_cast<float>(cell);
                float py =
                    (static_cast<float>(cy) + 0.25f + 0.5f * hash01(cx, cy, 48)) * static_cast<float>(cell);
                float d = std::hypot(static_cast<float>(x) - px, static_cast<float>(y) - py);
                std::array<Rgba, 3> petals{Rgba{232, 96, 170}, Rgba{150, 90, 220}, Rgba{245, 240, 235}};
                Rgba petal = petals[hash2(cx, cy, 49) % 3];
                Rgba leaf =
                    shade(Rgba{60, 118, 44}, 0.8f + 0.4f * fractal_noise(x / s * 8, y / s * 8, 50, 8));
                if (d < static_cast<float>(cell) * 0.12f)
                    return Rgba{250, 210, 60};
                return d < static_cast<float>(cell) * 0.3f ? petal : leaf;
            });
    }
}

}  // namespace

void write_terrain_files(const std::filesystem::path& out) {
    for (std::uint32_t i = 0; i < LAYER_TEXTURE_COUNT; ++i) {
        const TextureFile& t = LAYER_TEXTURES[i];
        write_file(out, t.path, encode_blp(layer_picture(static_cast<LayerTexture>(i), t.size), t.kind));
    }
    // The tiles are independent of each other: each is built on a thread of its own,
    // which changes nothing in the bytes.
    const std::vector<Placement> placements = doodad_placements();
    std::filesystem::create_directories(
        out / std::filesystem::path(tile_path(FIRST_TILE_X, FIRST_TILE_Y)).parent_path());
    std::vector<std::future<void>> tiles;
    for (int x = FIRST_TILE_X; x <= LAST_TILE_X; ++x)
        for (int y = FIRST_TILE_Y; y <= LAST_TILE_Y; ++y)
            tiles.push_back(std::async(std::launch::async, [&out, &placements, x, y] {
                write_file(out, tile_path(x, y), tile_file(x, y, placements));
            }));
    for (auto& tile : tiles)
        tile.get();
}

}  // namespace demo
