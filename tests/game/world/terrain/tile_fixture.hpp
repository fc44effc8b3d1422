// Root tiles and layer textures built byte by byte for the terrain tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "adt_test_support.hpp"
#include "qel_blp_test/blp_test_files.hpp"

namespace terrain_test {

using adt_test::Bytes;
namespace field = adt_test::mcnk_field;

// One map chunk of a fixture tile. Every field has a default, so a test names only
// the ones it sets.
struct ChunkSpec {
    std::array<float, 3> position{};  // corner in game axes: X, Y, Z
    // Nine rows of 9 outer and eight rows of 8 inner vertices make 145. chunk_bytes writes the
    // list as it stands and pads nothing, so a list of another length gives an MCVT of another
    // size.
    std::vector<float> heights = std::vector<float>(145, 0.0f);
    std::vector<std::uint32_t> texture_ids{0};  // one MCLY layer each
    std::vector<std::uint32_t> mcal_offsets{};  // per layer; default 2048 * (i - 1), base 0
    Bytes mcal{};  // no MCAL when empty
    std::vector<std::array<std::int8_t, 3>> normals{};  // reader order x, z, y; default straight up
    std::uint16_t holes = 0;
    std::uint32_t flags = 0;
    std::uint32_t area = 0;
    std::optional<Bytes> mclq{};  // the MCLQ body
    bool with_mcvt = true;
    bool with_mcnr = true;
    std::uint32_t index_x = 0;  // place in the tile's 16 x 16 chunk grid
    std::uint32_t index_y = 0;
};

struct DoodadSpec {
    std::uint32_t name_id = 0;
    std::uint32_t unique_id = 0;
    // Written unchanged in the file's own axes, with the height in the middle.
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};
    // In 1/1024ths: 1024 is full size and 512 is half.
    std::uint16_t scale = 1024;
};

struct WmoSpec {
    std::uint32_t name_id = 0;
    std::uint32_t unique_id = 0;
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};
    std::uint16_t doodad_set = 0;
};

struct TileSpec {
    std::vector<std::string> textures{"tileset/grass.blp"};
    std::vector<std::string> models;
    // An empty list means the default, so a test that wants entries matching no name has to give
    // wrong offsets here.
    std::vector<std::uint32_t> model_offsets;  // default: each name's offset in turn
    std::vector<std::string> wmos;
    std::vector<std::uint32_t> wmo_offsets;
    std::vector<DoodadSpec> doodads;
    std::vector<WmoSpec> wmo_placements;
    std::vector<ChunkSpec> chunks{ChunkSpec{}};
};

// An empty name still writes its zero byte, so it takes up one byte of the block.
inline Bytes name_block(const std::vector<std::string>& names) {
    Bytes b;
    for (const std::string& n : names)
        b.text(n).u8(0);
    return b;
}

// Byte offset of each name within name_block's output, counting its zero: "ab.m2" and "e" start at
// 0 and 6.
inline std::vector<std::uint32_t> offsets_of(const std::vector<std::string>& names) {
    std::vector<std::uint32_t> out;
    std::uint32_t at = 0;
    for (const std::string& n : names) {
        out.push_back(at);
        at += static_cast<std::uint32_t>(n.size()) + 1;
    }
    return out;
}

inline Bytes u32_list(const std::vector<std::uint32_t>& values) {
    Bytes b;
    for (std::uint32_t v : values)
        b.u32(v);
    return b;
}

// Each sub-chunk is added first and what add returns goes into its header field. A part the spec
// leaves out never has its field set.
inline Bytes chunk_bytes(const ChunkSpec& c) {
    adt_test::McnkBuilder m;
    if (c.with_mcvt) {
        Bytes h;
        for (float v : c.heights)
            h.f32(v);
        m.set(field::MCVT, m.add("MCVT", h));
    }
    if (c.with_mcnr) {
        Bytes n;
        // Exactly 145 normals are written: a short list is filled up with straight-up ones and
        // entries past 145 are ignored.
        for (std::size_t i = 0; i < 145; ++i) {
            const std::array<std::int8_t, 3> v =
                i < c.normals.size() ? c.normals[i] : std::array<std::int8_t, 3>{0, 0, 127};
            for (std::int8_t b : v)
                n.u8(static_cast<std::uint8_t>(b));
        }
        // 145 normals of 3 bytes are 435; these 13 bring the body to 448.
        n.zeros(13);
        m.set(field::MCNR, m.add("MCNR", n));
    }
    Bytes layers;
    for (std::size_t i = 0; i < c.texture_ids.size(); ++i) {
        // By default layers 0 and 1 both get offset 0, layer 2 gets 2048 and layer 3 gets 4096.
        // Layer 0 is a case of its own because i - 1 would wrap around there.
        const std::uint32_t offset = i < c.mcal_offsets.size()
                                         ? c.mcal_offsets[i]
                                         : static_cast<std::uint32_t>(i == 0 ? 0 : 2048 * (i - 1));
        layers.u32(c.texture_ids[i]).u32(i == 0 ? 0 : 0x100).u32(offset).u32(0);
    }
    m.set(field::OFS_LAYER, m.add("MCLY", layers));
    // The count follows texture_ids without a cap, so a test can write more layers than the
    // builder keeps.
    m.header.set_u32(12, static_cast<std::uint32_t>(c.texture_ids.size()));
    if (!c.mcal.v.empty()) {
        m.set(field::OFS_ALPHA, m.add("MCAL", c.mcal));
        m.set(field::SIZE_ALPHA, static_cast<std::uint32_t>(c.mcal.size()));
    }
    // Unlike mcal, an empty body that is present still writes its chunk; only an unset optional
    // leaves it out.
    if (c.mclq) {
        m.set(field::OFS_LIQUID, m.add("MCLQ", *c.mclq));
        m.set(field::SIZE_LIQUID, static_cast<std::uint32_t>(c.mclq->size()));
    }
    m.set(field::FLAGS, c.flags);
    m.header.set_u32(4, c.index_x);
    m.header.set_u32(8, c.index_y);
    m.set(field::AREA_ID, c.area);
    m.header.set_u16(field::HOLES, c.holes);
    for (int i = 0; i < 3; ++i)
        m.header.set_f32(field::POSITION + 4 * i, c.position[i]);
    return m.chunk();
}

// A classic root tile: MVER, MHDR, MCIN, the name lists, placements and map chunks.
inline Bytes root_tile(const TileSpec& t) {
    Bytes b;
    b.chunk("MVER", Bytes{}.u32(18));
    // MHDR and MCIN are all zeros, so they hold no usable offsets and a reader has to find the
    // chunks by walking the file.
    b.chunk("MHDR", Bytes{}.zeros(64));
    b.chunk("MCIN", Bytes{}.zeros(256 * 16));
    b.chunk("MTEX", name_block(t.textures));
    b.chunk("MMDX", name_block(t.models));
    b.chunk("MMID", u32_list(t.model_offsets.empty() ? offsets_of(t.models) : t.model_offsets));
    b.chunk("MWMO", name_block(t.wmos));
    b.chunk("MWID", u32_list(t.wmo_offsets.empty() ? offsets_of(t.wmos) : t.wmo_offsets));
    Bytes mddf;
    // Each entry is 36 bytes: two ids, six floats, then the scale and a zero half-word.
    for (const DoodadSpec& d : t.doodads) {
        mddf.u32(d.name_id).u32(d.unique_id);
        for (float v : d.position)
            mddf.f32(v);
        for (float v : d.rotation)
            mddf.f32(v);
        mddf.u16(d.scale).u16(0);
    }
    b.chunk("MDDF", mddf);
    Bytes modf;
    for (const WmoSpec& w : t.wmo_placements) {
        modf.u32(w.name_id).u32(w.unique_id);
        for (float v : w.position)
            modf.f32(v);
        for (float v : w.rotation)
            modf.f32(v);
        // These 32 bytes bring an entry to 64; the doodad set is the second half-word after the 24
        // zeros.
        modf.zeros(24).u16(0).u16(w.doodad_set).u16(0).u16(0);
    }
    b.chunk("MODF", modf);
    for (const ChunkSpec& c : t.chunks)
        b.raw(chunk_bytes(c));
    return b;
}

// An MCLQ body: the height range, 81 vertices and 64 tile bytes.
inline Bytes mclq_body(float min, float max, const std::vector<float>& heights, std::uint8_t tile_byte = 0) {
    Bytes b;
    b.f32(min).f32(max);
    // Each vertex is a zero word and a height, 8 bytes. Vertices past the end of the list lie at
    // min, so an empty list gives a flat surface.
    for (std::size_t i = 0; i < 81; ++i)
        b.u32(0).f32(i < heights.size() ? heights[i] : min);
    b.fill(64, tile_byte);
    return b;
}

// A 4 x 4 uncompressed BLP2 texture of one colour.
inline std::vector<std::uint8_t> plain_blp(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Texels are stored blue first with full alpha, though the parameters come in red, green, blue
    // order.
    std::vector<std::uint8_t> level;
    for (int i = 0; i < 16; ++i)
        level.insert(level.end(), {b, g, r, 255});
    return blp_test::blp2_file({.compression = 3, .width = 4, .height = 4}, blp_test::test_palette(),
                               {level});
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The parent folders are made first because an ofstream doesn't create them.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace terrain_test
