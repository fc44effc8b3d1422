// Doodad (vanilla M2) and world-object (WMO) files built byte by byte, for the model
// readers' tests, fuzz seeds and benchmarks. Each builder lays its records out the way
// the files do and fills every locator, so a test states only the records it cares
// about and then damages single fields with put_u32.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using FileBytes = std::vector<std::uint8_t>;

// Writes `v` at byte `at` and grows the buffer when the field would pass its end. A field inside
// the buffer is overwritten and the size stays the same; a gap before it is filled with zeros, so
// writing at 4 in an empty buffer gives six bytes. The bytes go down in the host's order, which is
// the files' little-endian order only on a little-endian machine.
inline void put_u16(FileBytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    std::memcpy(b.data() + at, &v, 2);
}
inline void put_u32(FileBytes& b, std::size_t at, std::uint32_t v) {
    // Growth happens only past the end, so changing a field of a finished file moves no record and
    // leaves every other locator true.
    if (b.size() < at + 4)
        b.resize(at + 4);
    // A copy, not a cast pointer, because names of any length can push later records to odd
    // offsets.
    std::memcpy(b.data() + at, &v, 4);
}
inline void put_f32(FileBytes& b, std::size_t at, float v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}
inline void add_u16(FileBytes& b, std::uint16_t v) { put_u16(b, b.size(), v); }
inline void add_u32(FileBytes& b, std::uint32_t v) { put_u32(b, b.size(), v); }
inline void add_f32(FileBytes& b, float v) { put_f32(b, b.size(), v); }
inline void add_text(FileBytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// `more` must be a different buffer from `b`, since a vector cannot insert a range of itself.
inline void add_bytes(FileBytes& b, const FileBytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// ---------------------------------------------------------------- doodads (M2, version 256)

struct DoodadVertex {
    // Takes bytes 0 to 11 of a 48-byte record; the normal starts at 20 and the uv at 32, and the
    // bytes between and after stay zero.
    std::array<float, 3> position{};  // file axes
    std::array<float, 3> normal{0, 0, 1};
    std::array<float, 2> uv{};
};
struct DoodadTexture {
    std::uint32_t type = 0;
    std::string name;  // stored with a trailing NUL
};
struct DoodadMaterial {
    std::uint16_t flags = 0;
    std::uint16_t blend = 0;
};
// A run of `triangles` entries, counted in indices and not in triangles: one triangle is a count
// of 3.
struct DoodadSubMesh {
    std::uint16_t start = 0;
    std::uint16_t count = 0;
};
// Indices into the other lists. `texture_combo` goes through `texture_lookup`, whose entry then
// picks the texture.
struct DoodadBatch {
    std::uint16_t sub_mesh = 0;
    std::uint16_t material = 0;
    std::uint16_t texture_combo = 0;
};

// Indices and counts are written as given, without checks against the lists they refer to, so a
// test can also describe a file that contradicts itself.
struct DoodadFile {
    std::uint32_t version = 256;
    std::vector<DoodadVertex> vertices;
    std::vector<DoodadTexture> textures;
    std::vector<DoodadMaterial> materials;
    std::vector<std::uint16_t> texture_lookup;
    std::vector<std::uint16_t> vertex_list;  // first view
    std::vector<std::uint16_t> triangles;  // first view, indices into vertex_list
    std::vector<DoodadSubMesh> sub_meshes;
    std::vector<DoodadBatch> batches;
    // Goes into the header as it stands. Filling `second_view_triangles` does not raise it, so a
    // file that announces two views needs 2 here as well.
    std::uint32_t view_count = 1;
    // A second view with its own triangle list, to show it is never read.
    std::vector<std::uint16_t> second_view_triangles;
};

// Header field offsets of the layout.
inline constexpr std::size_t DOODAD_HEADER_SIZE = 324;
// Each is the place of a count, with the offset of the records four bytes later: the vertex count
// is at 68 and the vertex offset at 72.
inline constexpr std::size_t DOODAD_VERTICES_AT = 68, DOODAD_VIEWS_AT = 76, DOODAD_TEXTURES_AT = 92,
                             DOODAD_MATERIALS_AT = 132, DOODAD_LOOKUP_AT = 148;
// Five locators of eight bytes and four bytes more. The locator at 16 and the last four bytes are
// left zero.
inline constexpr std::size_t DOODAD_VIEW_SIZE = 44;

// Reserves the header, then appends one block after another and fills in each locator as its block
// begins. For `one_triangle_doodad` with its default name the vertices start at 324, the texture
// record at 468, its name at 484, the materials at 502, the lookup at 506 and the view at 508, and
// the file ends at 620.
inline FileBytes doodad_file(const DoodadFile& d) {
    FileBytes b;
    add_text(b, "MD20");
    add_u32(b, d.version);
    b.resize(DOODAD_HEADER_SIZE, 0);
    // Must run just before the records are appended, because it takes the current end of the
    // buffer as their offset. An empty list still gets an offset, the place where the next block
    // starts.
    auto locate = [&](std::size_t header_at, std::size_t count) {
        put_u32(b, header_at, static_cast<std::uint32_t>(count));
        put_u32(b, header_at + 4, static_cast<std::uint32_t>(b.size()));
    };
    locate(DOODAD_VERTICES_AT, d.vertices.size());
    for (const DoodadVertex& v : d.vertices) {
        const std::size_t at = b.size();
        b.resize(at + 48, 0);
        for (int i = 0; i < 3; ++i)
            put_f32(b, at + 4 * i, v.position[i]);
        for (int i = 0; i < 3; ++i)
            put_f32(b, at + 20 + 4 * i, v.normal[i]);
        put_f32(b, at + 32, v.uv[0]);
        put_f32(b, at + 36, v.uv[1]);
    }
    locate(DOODAD_TEXTURES_AT, d.textures.size());
    // All texture records are reserved before the first name, so they stay in one run with the
    // names behind them. The position is kept as an index because the buffer may move as it grows.
    const std::size_t texture_records = b.size();
    b.resize(texture_records + 16 * d.textures.size(), 0);
    for (std::size_t i = 0; i < d.textures.size(); ++i) {
        const std::size_t at = texture_records + 16 * i;
        put_u32(b, at, d.textures[i].type);
        // The length counts the trailing NUL: "textures/leaf.blp" is stored as 18, and an empty
        // name as 1.
        put_u32(b, at + 8, static_cast<std::uint32_t>(d.textures[i].name.size() + 1));
        put_u32(b, at + 12, static_cast<std::uint32_t>(b.size()));
        add_text(b, d.textures[i].name);
        b.push_back(0);
    }
    locate(DOODAD_MATERIALS_AT, d.materials.size());
    for (const DoodadMaterial& m : d.materials) {
        add_u16(b, m.flags);
        add_u16(b, m.blend);
    }
    locate(DOODAD_LOOKUP_AT, d.texture_lookup.size());
    for (std::uint16_t e : d.texture_lookup)
        add_u16(b, e);

    locate(DOODAD_VIEWS_AT, d.view_count);
    const std::size_t view = b.size();
    const std::size_t views = d.second_view_triangles.empty() ? 1 : 2;
    // Both view headers are reserved together, ahead of their lists, so the second lies exactly
    // one view size after the first.
    b.resize(view + views * DOODAD_VIEW_SIZE, 0);
    // Does for a locator inside a view what `locate` does for the header, with the same need to
    // run before the entries are added. Offsets count from the start of the file, not of the view.
    auto list = [&](std::size_t locator, std::size_t count) {
        put_u32(b, locator, static_cast<std::uint32_t>(count));
        put_u32(b, locator + 4, static_cast<std::uint32_t>(b.size()));
    };
    list(view + 0, d.vertex_list.size());
    for (std::uint16_t e : d.vertex_list)
        add_u16(b, e);
    list(view + 8, d.triangles.size());
    for (std::uint16_t e : d.triangles)
        add_u16(b, e);
    list(view + 24, d.sub_meshes.size());
    for (const DoodadSubMesh& s : d.sub_meshes) {
        const std::size_t at = b.size();
        b.resize(at + 32, 0);
        put_u16(b, at + 8, s.start);
        put_u16(b, at + 10, s.count);
    }
    list(view + 32, d.batches.size());
    for (const DoodadBatch& batch : d.batches) {
        const std::size_t at = b.size();
        b.resize(at + 24, 0);
        put_u16(b, at + 4, batch.sub_mesh);
        put_u16(b, at + 10, batch.material);
        put_u16(b, at + 16, batch.texture_combo);
    }
    if (views == 2) {
        const std::size_t second = view + DOODAD_VIEW_SIZE;
        // Copies the finished header of the first view, so both views share the vertex list,
        // sub-meshes and batches. It has to come after those lists are located and before the
        // triangle locator is replaced below.
        for (std::size_t k = 0; k < DOODAD_VIEW_SIZE; k += 4) {
            std::uint32_t v;
            std::memcpy(&v, b.data() + view + k, 4);
            put_u32(b, second + k, v);
        }
        list(second + 8, d.second_view_triangles.size());
        for (std::uint16_t e : d.second_view_triangles)
            add_u16(b, e);
    }
    return b;
}

// One textured triangle: three vertices, one texture, one batch over the whole list.
inline DoodadFile one_triangle_doodad(std::string texture = "textures/leaf.blp") {
    DoodadFile d;
    // The nine position values all differ, so a swapped axis or vertex shows up in a comparison.
    d.vertices = {
        {{1, 2, 3}, {0, 0, 1}, {0.0f, 0.5f}}, {{4, 5, 6}, {1, 0, 0}, {1, 0}}, {{7, 8, 9}, {0, 1, 0}, {0, 1}}};
    d.textures = {{0, std::move(texture)}};
    d.materials = {{0, 0}};
    d.texture_lookup = {0};
    d.vertex_list = {0, 1, 2};
    d.triangles = {0, 1, 2};
    d.sub_meshes = {{0, 3}};
    d.batches = {{0, 0, 0}};
    return d;
}

// ---------------------------------------------------------------- world objects (WMO)

// A chunk: id written back to front, size, data.
inline FileBytes wmo_chunk(std::string_view id, const FileBytes& data) {
    FileBytes b;
    // "MVER" is stored as "REVM". The id must have at least four characters.
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(id[static_cast<std::size_t>(i)]));
    // The size leaves out the eight bytes of id and size, so four bytes of data make a chunk of
    // twelve.
    add_u32(b, static_cast<std::uint32_t>(data.size()));
    add_bytes(b, data);
    return b;
}

// A name block of NUL-terminated names; `offsets` receives where each begins.
inline FileBytes name_block(const std::vector<std::string>& names,
                            std::vector<std::uint32_t>* offsets = nullptr) {
    FileBytes b;
    for (const std::string& n : names) {
        // Taken before the name is added: "a.blp" and "b.blp" give 0 and 6. Offsets are appended
        // to whatever the list already holds.
        if (offsets)
            offsets->push_back(static_cast<std::uint32_t>(b.size()));
        add_text(b, n);
        b.push_back(0);
    }
    return b;
}

struct WmoMaterialRecord {
    std::uint32_t flags = 0;
    std::uint32_t blend = 0;
    // A byte position, not an index. `name_block` called with the same texture names gives the
    // right values.
    std::uint32_t texture_offset = 0;  // into MOTX
};
inline FileBytes momt(const std::vector<WmoMaterialRecord>& materials) {
    FileBytes b;
    for (const WmoMaterialRecord& m : materials) {
        const std::size_t at = b.size();
        // Each record is 64 bytes, and those not set here stay zero.
        b.resize(at + 64, 0);
        put_u32(b, at, m.flags);
        put_u32(b, at + 8, m.blend);
        put_u32(b, at + 12, m.texture_offset);
    }
    return b;
}
inline FileBytes mohd(std::uint32_t group_count) {
    FileBytes b(8, 0);
    put_u32(b, 4, group_count);
    return b;
}

// A range of the MODD records, counted in records.
struct WmoDoodadSet {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
inline FileBytes mods(const std::vector<WmoDoodadSet>& sets) {
    FileBytes b;
    for (const WmoDoodadSet& s : sets) {
        const std::size_t at = b.size();
        // Records of 32 bytes; the first 20 stay zero, as the sets get no name.
        b.resize(at + 32, 0);
        put_u32(b, at + 20, s.first);
        put_u32(b, at + 24, s.count);
    }
    return b;
}

struct WmoDoodadRecord {
    // The top byte is written too: 0x01000006 is offset 6 with 1 in the upper eight bits.
    std::uint32_t name_field = 0;  // low 24 bits: MODN offset
    std::array<float, 3> position{};  // file axes
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    float scale = 1.0f;
};
// Packs 40-byte records: the name field at 0, the position at 4, the rotation at 16 and the scale
// at 32. The last four bytes stay zero.
inline FileBytes modd(const std::vector<WmoDoodadRecord>& doodads) {
    FileBytes b;
    for (const WmoDoodadRecord& d : doodads) {
        const std::size_t at = b.size();
        b.resize(at + 40, 0);
        put_u32(b, at, d.name_field);
        for (int i = 0; i < 3; ++i)
            put_f32(b, at + 4 + 4 * i, d.position[i]);
        for (int i = 0; i < 4; ++i)
            put_f32(b, at + 16 + 4 * i, d.rotation[i]);
        put_f32(b, at + 32, d.scale);
    }
    return b;
}

// A run of `indices`, with the material it is drawn with.
struct WmoBatchRecord {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint8_t material = 0;
};

// The geometry of one group file; empty lists are left out of the file.
struct WmoGroup {
    std::vector<std::uint8_t> triangle_flags;  // MOPY: one per triangle
    std::vector<std::uint16_t> indices;  // MOVI
    std::vector<std::array<float, 3>> positions;  // MOVT, file axes
    std::vector<std::array<float, 3>> normals;  // MONR
    std::vector<std::array<float, 2>> uvs;  // MOTV
    std::vector<WmoBatchRecord> batches;  // MOBA
};

// Nests the geometry chunks inside MOGP behind the group header, so the size of MOGP covers both.
// With three indices and nothing else, MOVI takes 14 bytes, the content 82, MOGP 90, and the file
// 102 with its version chunk.
inline FileBytes wmo_group_file(const WmoGroup& g) {
    FileBytes content(68, 0);  // group header
    // Packs vectors of three or two floats without padding, 12 or 8 bytes each.
    auto floats = [](const auto& vectors) {
        FileBytes b;
        for (const auto& v : vectors) {
            for (float f : v)
                add_f32(b, f);
        }
        return b;
    };
    if (!g.triangle_flags.empty()) {
        // Two bytes per triangle: the flag, then a zero.
        FileBytes b;
        for (std::uint8_t f : g.triangle_flags)
            b.insert(b.end(), {f, 0});
        add_bytes(content, wmo_chunk("MOPY", b));
    }
    if (!g.indices.empty()) {
        FileBytes b;
        for (std::uint16_t i : g.indices)
            add_u16(b, i);
        add_bytes(content, wmo_chunk("MOVI", b));
    }
    if (!g.positions.empty())
        add_bytes(content, wmo_chunk("MOVT", floats(g.positions)));
    if (!g.normals.empty())
        add_bytes(content, wmo_chunk("MONR", floats(g.normals)));
    if (!g.uvs.empty())
        add_bytes(content, wmo_chunk("MOTV", floats(g.uvs)));
    if (!g.batches.empty()) {
        FileBytes b;
        for (const WmoBatchRecord& r : g.batches) {
            const std::size_t at = b.size();
            b.resize(at + 24, 0);
            put_u32(b, at + 12, r.first);
            put_u16(b, at + 16, r.count);
            // The material is the last byte of the 24-byte record, already there after the resize.
            b[at + 23] = r.material;
        }
        add_bytes(content, wmo_chunk("MOBA", b));
    }
    FileBytes file = wmo_chunk("MVER", FileBytes{17, 0, 0, 0});
    add_bytes(file, wmo_chunk("MOGP", content));
    return file;
}

// A root file: MOHD, MOTX, MOMT, and the doodad chunks when they have records.
struct WmoRoot {
    // Only the number stored in MOHD; the group files themselves are built apart with
    // `wmo_group_file`.
    std::uint32_t group_count = 1;
    std::vector<std::string> textures;  // MOTX, names back to back
    std::vector<WmoMaterialRecord> materials;  // texture offsets point into MOTX
    std::vector<WmoDoodadSet> sets;
    std::vector<std::string> doodad_names;
    std::vector<WmoDoodadRecord> doodads;
};

// MOHD, MOTX and MOMT are written even when their lists are empty, as chunks of size 0 for the
// last two. A default root is therefore 44 bytes: 12 for the version, 16 for MOHD and 8 for each
// of the others.
inline FileBytes wmo_root_file(const WmoRoot& r) {
    FileBytes file = wmo_chunk("MVER", FileBytes{17, 0, 0, 0});
    add_bytes(file, wmo_chunk("MOHD", mohd(r.group_count)));
    add_bytes(file, wmo_chunk("MOTX", name_block(r.textures)));
    add_bytes(file, wmo_chunk("MOMT", momt(r.materials)));
    if (!r.sets.empty())
        add_bytes(file, wmo_chunk("MODS", mods(r.sets)));
    if (!r.doodad_names.empty())
        add_bytes(file, wmo_chunk("MODN", name_block(r.doodad_names)));
    if (!r.doodads.empty())
        add_bytes(file, wmo_chunk("MODD", modd(r.doodads)));
    return file;
}

}  // namespace test_support
