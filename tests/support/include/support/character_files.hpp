// Game files for a character, built byte by byte: client tables (WDBC), uncompressed
// BLP textures and a vanilla (version 256) character model with bones, sequences,
// vertices, textures, materials and one embedded view. `demo_character_files` puts
// them together into a small complete character the game can load and show.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using FileBytes = std::vector<std::uint8_t>;

// Little-endian writer.
class ByteWriter {
public:
    // The setters return the writer, so a record is written as one chain in file order. The
    // argument type fixes the width: a plain 0 passed to u16 takes two bytes and passed to u32
    // four, so picking the wrong setter shifts everything after it.
    ByteWriter& u8(std::uint8_t v) { return raw(&v, 1); }
    ByteWriter& u16(std::uint16_t v) { return raw(&v, 2); }
    ByteWriter& i16(std::int16_t v) { return raw(&v, 2); }
    ByteWriter& u32(std::uint32_t v) { return raw(&v, 4); }
    ByteWriter& i32(std::int32_t v) { return raw(&v, 4); }
    ByteWriter& f32(float v) { return raw(&v, 4); }
    ByteWriter& vec3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    ByteWriter& array(std::uint32_t count, std::uint32_t offset) { return u32(count).u32(offset); }
    ByteWriter& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    ByteWriter& append(const FileBytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Narrowed to 32 bits because file offsets are; character_model adds this to the header size
    // to get absolute offsets.
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }

    FileBytes bytes;

private:
    // Copies the value's bytes as they lie in memory, so the order in the file is the host's.
    ByteWriter& raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
};

// A client table: rows of u32 cells and a string block that starts with an empty string.
struct DbcTable {
    // Rows need equal lengths: bytes() takes the field count from the first one and does not pad
    // the others.
    std::vector<std::vector<std::uint32_t>> rows;
    // Offset 0 is thus an empty text, and a zero cell in a string column points at it. The count
    // form of the constructor is needed because a "\0" literal would give a string of length zero.
    std::string strings = std::string(1, '\0');

    // Adds a string and returns its offset.
    std::uint32_t text(std::string_view s) {
        // The offset is taken before the append. In the animation table below "Stand" gets 1,
        // "Walk" 7 and "Run" 12. Repeated texts are not merged; each call adds a new copy.
        auto offset = static_cast<std::uint32_t>(strings.size());
        strings.append(s);
        strings.push_back('\0');
        return offset;
    }
    FileBytes bytes() const {
        // A table without rows still declares one field, so its record size is 4 and not 0.
        std::uint32_t fields = rows.empty() ? 1 : static_cast<std::uint32_t>(rows.front().size());
        ByteWriter w;
        w.u8('W').u8('D').u8('B').u8('C');
        // The header is 20 bytes with the magic. For the animation table it says 3 rows, 2 fields,
        // 8 bytes a row and 16 string bytes, so the file is 20 + 24 + 16 = 60 bytes.
        w.u32(static_cast<std::uint32_t>(rows.size())).u32(fields).u32(fields * 4);
        w.u32(static_cast<std::uint32_t>(strings.size()));
        for (const auto& row : rows) {
            for (std::uint32_t cell : row) w.u32(cell);
        }
        w.bytes.insert(w.bytes.end(), strings.begin(), strings.end());
        return w.bytes;
    }
};

// An uncompressed BLP2 of one level from RGBA pixels.
inline FileBytes blp_from_rgba(std::uint32_t width, std::uint32_t height, const FileBytes& rgba) {
    ByteWriter w;
    w.u8('B').u8('L').u8('P').u8('2').u32(1);
    w.u8(3).u8(8).u8(8).u8(0);  // uncompressed, 8-bit alpha, no mipmaps
    w.u32(width).u32(height);
    // Pixels start after the 148-byte header and the 1024-byte palette, at 1172. The header is 20
    // bytes up to the height, then 16 offsets and 16 sizes of 4 bytes each.
    std::uint32_t data = 148 + 1024;
    w.u32(data).zeros(15 * 4);
    // The size comes from the dimensions and not from `rgba`, so the caller must pass exactly
    // width * height * 4 bytes for the two to agree.
    w.u32(width * height * 4).zeros(15 * 4);
    w.zeros(1024);  // palette, unused by uncompressed content
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // The file stores blue first: the demo skin 220, 40, 200 with alpha 255 becomes 200, 40,
        // 220, 255. The loop condition drops an incomplete last pixel.
        w.u8(rgba[i + 2]).u8(rgba[i + 1]).u8(rgba[i]).u8(rgba[i + 3]);
    }
    return w.bytes;
}

// A BLP of one colour.
inline FileBytes solid_blp(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b, std::uint8_t a = 255) {
    FileBytes rgba;
    for (std::uint32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
    return blp_from_rgba(width, height, rgba);
}

// ---------------------------------------------------------------- character model

struct ModelVertex {
    float x = 0, y = 0, z = 0;  // file axes: z is up
    std::uint8_t bones[4] = {0, 0, 0, 0};
    // Weights are parts of 255, so by default a vertex follows its first bone alone.
    std::uint8_t weights[4] = {255, 0, 0, 0};
    float nx = 0, ny = 0, nz = 1;
    float u = 0, v = 0;
};

// Timestamps and values run in parallel, one value per key. Their counts are written separately,
// so unequal lengths would go into the file unnoticed.
struct ModelTrack {
    std::uint16_t interpolation = 1;
    std::uint16_t global_sequence = 65535;
    std::vector<std::uint32_t> timestamps;
    std::vector<std::vector<float>> values;  // 3 or 4 floats each, file axes
};

struct ModelBone {
    // -1 marks a root; other values index ModelSpec::bones.
    std::int16_t parent = -1;
    ModelTrack translation, rotation, scale;
    float pivot[3] = {0, 0, 0};
};

// The ranges lie on one timeline shared by the whole model, and track timestamps count on it too,
// so two sequences must not overlap if they are to move differently.
struct ModelSequence {
    std::uint16_t id = 0, variation = 0;
    std::uint32_t start = 0, end = 0;
};

// Start and count are in entries of skin_triangles, three per triangle, not in triangles.
struct ModelSubmesh {
    std::uint16_t id = 0;
    std::uint16_t index_start = 0, index_count = 0;
};

// Indices into the arrays of ModelSpec. The texture takes two steps: texture_combo picks an entry
// of texture_lookup, and that entry picks the texture.
struct ModelBatch {
    std::uint16_t submesh = 0, material = 0, texture_combo = 0;
};

struct ModelTexture {
    std::uint32_t kind = 0;
    std::string filename;  // for kind 0
};

struct ModelMaterial {
    std::uint16_t flags = 0, blend = 0;
};

// A triangle corner also takes two steps: skin_triangles points into skin_indices, which points
// into vertices. character_model writes these indices unchecked, so they must be in range here.
struct ModelSpec {
    std::vector<std::uint32_t> global_sequences;
    std::vector<ModelSequence> sequences;
    std::vector<ModelBone> bones;
    std::vector<ModelVertex> vertices;
    std::vector<ModelTexture> textures;
    std::vector<ModelMaterial> materials;
    std::vector<std::uint16_t> texture_lookup;
    std::vector<std::uint16_t> skin_indices;    // model vertex per skin vertex
    std::vector<std::uint16_t> skin_triangles;  // corners into skin_indices
    std::vector<ModelSubmesh> submeshes;
    std::vector<ModelBatch> batches;
};

// The model file: the 324-byte header of version 256, then every array.
inline FileBytes character_model(const ModelSpec& m) {
    // Offsets are computed from this before the header exists, so the fields written into `h`
    // below must add up to exactly 324 bytes. One field more or less would shift the body away
    // from all of them.
    constexpr std::uint32_t HEADER = 324;
    ByteWriter body;
    // Returns where the blob starts in the finished file, so data must be placed before the record
    // that points to it. In the demo the sequences land at 324, the bone's key times at 528, its
    // key values at 540 and the bone table at 588. Nothing is padded, so offsets can be unaligned:
    // the demo's view is at 1246.
    auto place = [&](const ByteWriter& blob) {
        std::uint32_t offset = HEADER + body.size();
        body.append(blob.bytes);
        return offset;
    };
    struct Loc {
        std::uint32_t count = 0, offset = 0;
    };
    auto track_arrays = [&](const ModelTrack& t) {
        ByteWriter ts, vs;
        for (std::uint32_t v : t.timestamps) ts.u32(v);
        for (const auto& v : t.values)
            for (float f : v) vs.f32(f);
        // An empty track gets count 0 and offset 0 and places nothing.
        Loc a{static_cast<std::uint32_t>(t.timestamps.size()), t.timestamps.empty() ? 0 : place(ts)};
        Loc b{static_cast<std::uint32_t>(t.values.size()), t.values.empty() ? 0 : place(vs)};
        return std::pair{a, b};
    };

    ByteWriter globals;
    for (std::uint32_t g : m.global_sequences) globals.u32(g);
    Loc global_loc{static_cast<std::uint32_t>(m.global_sequences.size()), place(globals)};

    ByteWriter seqs;
    for (const auto& s : m.sequences) {
        // One sequence record is 68 bytes: 24 on this line, 44 on the next.
        seqs.u16(s.id).u16(s.variation).u32(s.start).u32(s.end).f32(0).u32(0).i16(0).u16(0);
        seqs.f32(0).f32(0).zeros(36);
    }
    Loc seq_loc{static_cast<std::uint32_t>(m.sequences.size()), place(seqs)};

    ByteWriter bones;
    for (const auto& b : m.bones) {
        // The record is built apart from `body` because track_arrays places key data there
        // meanwhile. The bone table must stay one unbroken run of 108-byte records, so it is
        // placed once all the keys are.
        ByteWriter record;
        record.i32(-1).u32(0).i16(b.parent).u16(0);
        for (const ModelTrack* t : {&b.translation, &b.rotation, &b.scale}) {
            auto [ts, vs] = track_arrays(*t);
            // A track is 28 bytes: two u16 and three arrays, the first of them left empty.
            record.u16(t->interpolation).u16(t->global_sequence).array(0, 0).array(ts.count, ts.offset);
            record.array(vs.count, vs.offset);
        }
        record.vec3(b.pivot[0], b.pivot[1], b.pivot[2]);
        bones.append(record.bytes);
    }
    Loc bone_loc{static_cast<std::uint32_t>(m.bones.size()), place(bones)};

    ByteWriter verts;
    for (const auto& v : m.vertices) {
        verts.vec3(v.x, v.y, v.z);
        // In the file weights come before bone indices, the reverse of ModelVertex.
        for (auto w : v.weights) verts.u8(w);
        for (auto b : v.bones) verts.u8(b);
        // The last two floats are a second pair of texture coordinates, left at zero; they
        // complete the 48-byte vertex.
        verts.vec3(v.nx, v.ny, v.nz).f32(v.u).f32(v.v).f32(0).f32(0);
    }
    Loc vert_loc{static_cast<std::uint32_t>(m.vertices.size()), place(verts)};

    std::vector<Loc> names;
    for (const auto& t : m.textures) {
        ByteWriter name;
        for (char c : t.filename) name.u8(static_cast<std::uint8_t>(c));
        name.u8(0);
        // The length counts the closing zero. A texture without a name still pushes an empty Loc,
        // which keeps `names` in step with `textures` for the loop below.
        names.push_back(t.filename.empty() ? Loc{} : Loc{name.size(), place(name)});
    }
    ByteWriter texs;
    for (std::size_t i = 0; i < m.textures.size(); ++i) {
        texs.u32(m.textures[i].kind).u32(0).array(names[i].count, names[i].offset);
    }
    Loc tex_loc{static_cast<std::uint32_t>(m.textures.size()), place(texs)};

    ByteWriter mats;
    for (const auto& mat : m.materials) mats.u16(mat.flags).u16(mat.blend);
    Loc mat_loc{static_cast<std::uint32_t>(m.materials.size()), place(mats)};

    ByteWriter lookup;
    for (std::uint16_t v : m.texture_lookup) lookup.u16(v);
    Loc lookup_loc{static_cast<std::uint32_t>(m.texture_lookup.size()), place(lookup)};

    ByteWriter indices, triangles, submeshes, batches;
    for (std::uint16_t v : m.skin_indices) indices.u16(v);
    for (std::uint16_t v : m.skin_triangles) triangles.u16(v);
    for (const auto& s : m.submeshes) {
        // A submesh record is 32 bytes, 16 of them on this line.
        submeshes.u16(s.id).u16(0).u16(0).u16(0).u16(s.index_start).u16(s.index_count).u16(0).u16(0);
        submeshes.vec3(0, 0, 0).f32(1);
    }
    for (const auto& b : m.batches) {
        // A batch record is 24 bytes, 16 of them on this line.
        batches.u8(0).u8(0).u16(0).u16(b.submesh).u16(0).u16(0xFFFF).u16(b.material).u16(0).u16(1);
        batches.u16(b.texture_combo).u16(0).u16(0).u16(0);
    }
    Loc ind_loc{static_cast<std::uint32_t>(m.skin_indices.size()), place(indices)};
    Loc tri_loc{static_cast<std::uint32_t>(m.skin_triangles.size()), place(triangles)};
    Loc sub_loc{static_cast<std::uint32_t>(m.submeshes.size()), place(submeshes)};
    Loc bat_loc{static_cast<std::uint32_t>(m.batches.size()), place(batches)};
    // The view holds absolute file offsets like the header's, so its four arrays have to be placed
    // first.
    ByteWriter view;
    view.array(ind_loc.count, ind_loc.offset).array(tri_loc.count, tri_loc.offset).array(0, 0);
    view.array(sub_loc.count, sub_loc.offset).array(bat_loc.count, bat_loc.offset).u32(0);
    Loc view_loc{1, place(view)};
    body.zeros(16);  // room after the last array

    ByteWriter h;
    h.u8('M').u8('D').u8('2').u8('0').u32(256).array(0, 0).u32(0);
    h.array(global_loc.count, global_loc.offset).array(seq_loc.count, seq_loc.offset).array(0, 0).array(0, 0);
    h.array(bone_loc.count, bone_loc.offset).array(0, 0).array(vert_loc.count, vert_loc.offset);
    h.array(view_loc.count, view_loc.offset);
    h.array(0, 0).array(tex_loc.count, tex_loc.offset).array(0, 0).array(0, 0).array(0, 0).array(0, 0);
    h.array(mat_loc.count, mat_loc.offset).array(0, 0).array(lookup_loc.count, lookup_loc.offset);
    h.array(0, 0).array(0, 0).array(0, 0);
    h.zeros(14 * 4);
    // The fields so far take 236 bytes; eleven empty arrays of 8 bytes bring the header to 324.
    for (int i = 0; i < 11; ++i) h.array(0, 0);
    h.append(body.bytes);
    return h.bytes;
}

// ---------------------------------------------------------------- a whole character

// Colour of the demo character's skin texture (its body is drawn with it, unlit).
inline constexpr std::uint8_t DEMO_SKIN[3] = {220, 40, 200};

// A box-shaped Night Elf Female two units tall (feet at 0, file z up) with one
// animated bone, its tables and its textures: everything the viewer loads.
inline std::map<std::string, FileBytes> demo_character_files() {
    std::map<std::string, FileBytes> files;

    DbcTable sections;
    // Table paths use backslashes and mixed case, while the keys of `files` are lower case with
    // forward slashes. They name the same file only once case and slashes are folded, so a renamed
    // texture must be changed in both places.
    std::uint32_t skin = sections.text("Character\\NightElf\\Female\\NightElfFemaleSkin00_00.blp");
    std::uint32_t face = sections.text("Character\\NightElf\\Female\\NightElfFemaleFaceLower00_00.blp");
    std::uint32_t hair = sections.text("Character\\NightElf\\Hair00_00.blp");
    // id, race, sex, section, variation, colour, tex1, tex2, tex3, flags
    sections.rows.push_back({1, 4, 1, 0, 0, 0, skin, 0, 0, 0});
    sections.rows.push_back({2, 4, 1, 1, 0, 0, face, 0, 0, 0});
    sections.rows.push_back({3, 4, 1, 3, 0, 0, hair, 0, 0, 0});
    files["dbfilesclient/charsections.dbc"] = sections.bytes();

    DbcTable hair_geosets;
    hair_geosets.rows.push_back({1, 4, 1, 0, 1});
    files["dbfilesclient/charhairgeosets.dbc"] = hair_geosets.bytes();

    DbcTable facial;
    // Unlike the two tables above, this row has no id column and starts with race and sex.
    facial.rows.push_back({4, 1, 0, 0, 0, 0, 0, 0, 0});
    files["dbfilesclient/characterfacialhairstyles.dbc"] = facial.bytes();

    DbcTable animations;
    // The ids 0, 4 and 5 are the ones the model's sequences use below.
    animations.rows.push_back({0, animations.text("Stand")});
    animations.rows.push_back({4, animations.text("Walk")});
    animations.rows.push_back({5, animations.text("Run")});
    files["dbfilesclient/animationdata.dbc"] = animations.bytes();

    files["character/nightelf/female/nightelffemaleskin00_00.blp"] =
        solid_blp(64, 64, DEMO_SKIN[0], DEMO_SKIN[1], DEMO_SKIN[2]);
    // Alpha 0 makes the face fully transparent, so blending it over the skin by alpha leaves the
    // skin colour as it is.
    files["character/nightelf/female/nightelffemalefacelower00_00.blp"] = solid_blp(32, 16, 230, 60, 210, 0);
    files["character/nightelf/hair00_00.blp"] = solid_blp(16, 16, 90, 30, 160);

    ModelSpec m;
    m.sequences = {{0, 0, 0, 2000}, {4, 0, 2001, 3000}, {5, 0, 3001, 4000}};
    ModelBone root;
    // These keys all lie in the first sequence, 0 to 2000; Walk and Run have none of their own.
    root.rotation.timestamps = {0, 1000, 2000};
    // Quaternions with w last. The middle one holds the sine and cosine of 5 degrees, half the
    // angle, so the bone turns 10 degrees about the up axis and back.
    root.rotation.values = {{0, 0, 0, 1}, {0, 0, 0.0871557f, 0.9961947f}, {0, 0, 0, 1}};
    // The vertices below keep their default bone 0 at full weight, so the whole box turns with
    // this bone.
    m.bones = {root};
    // A box 0.8 wide, 0.5 deep and 2 tall: eight corners.
    for (int i = 0; i < 8; ++i) {
        ModelVertex v;
        // Each bit of `i` picks one side of the box: corner 5 (binary 101) is x 0.25, y -0.4, z 2.
        v.x = (i & 1) ? 0.25f : -0.25f;
        v.y = (i & 2) ? 0.4f : -0.4f;
        v.z = (i & 4) ? 2.0f : 0.0f;
        v.u = (i & 1) ? 1.0f : 0.0f;
        v.v = (i & 4) ? 0.0f : 1.0f;
        m.vertices.push_back(v);
    }
    // Kind 1 names no file; the character's skin texture fills it.
    m.textures = {{1, ""}};
    // Being unlit, the box can share eight corners between its sides and leave their normals at
    // the default.
    m.materials = {{1, 0}};  // unlit, opaque
    m.texture_lookup = {0};
    // One to one, so the corner numbers in `faces` are vertex numbers too.
    m.skin_indices = {0, 1, 2, 3, 4, 5, 6, 7};
    // Two triangles per side, all clockwise seen from outside. One wound the other way would face
    // opposite to the rest and could be culled.
    const std::uint16_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 7, 5}, {4, 6, 7}, {0, 5, 1}, {0, 4, 5},
                                        {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& f : faces) m.skin_triangles.insert(m.skin_triangles.end(), {f[0], f[1], f[2]});
    // 36 is the 12 triangles times 3 corners; it must change together with `faces`.
    m.submeshes = {{0, 0, 36}};
    m.batches = {{0, 0, 0}};
    files["character/nightelf/female/nightelffemale.m2"] = character_model(m);
    return files;
}

// Writes each file under `root`, creating folders.
inline void write_files(const std::filesystem::path& root, const std::map<std::string, FileBytes>& files) {
    for (const auto& [path, bytes] : files) {
        // Keys must be relative: joining an absolute path would discard `root`.
        std::filesystem::path full = root / path;
        std::filesystem::create_directories(full.parent_path());
        // An existing file is replaced. Binary mode keeps bytes that look like line ends
        // unchanged.
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace test_support
