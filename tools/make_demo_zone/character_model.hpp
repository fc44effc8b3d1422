// Character models and their textures, built from a plain description: uncompressed
// BLP textures, and vanilla (version 256) character models with bones, sequences,
// vertices, textures, materials and one embedded view, each part given as it should
// read. The character tests build their small models and damaged variants with these;
// the demo zone's own bodies come from character_m2.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace demo {

// An uncompressed BLP2 with one level, from RGBA pixels row by row.
inline Bytes blp_from_rgba(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    constexpr std::uint32_t PALETTE = 1024;
    constexpr std::uint32_t HEADER = 148;
    ByteWriter w;
    w.text("BLP2");
    w.u32(1);  // direct content
    w.u8(3);  // uncompressed BGRA
    w.u8(8);  // alpha bits
    w.u8(8);  // alpha type
    w.u8(0);  // no mipmaps
    w.u32(width);
    w.u32(height);
    w.u32(HEADER + PALETTE);  // offset of level 0, then 15 unused
    w.zeros(15 * 4);
    w.u32(width * height * 4);  // size of level 0, then 15 unused
    w.zeros(15 * 4);
    w.zeros(PALETTE);  // unused by uncompressed content
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        w.u8(rgba[i + 2]);
        w.u8(rgba[i + 1]);
        w.u8(rgba[i]);
        w.u8(rgba[i + 3]);
    }
    return w.take();
}

// A BLP of one colour.
inline Bytes solid_blp(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b, std::uint8_t a = 255) {
    Bytes rgba;
    for (std::uint32_t i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {r, g, b, a});
    return blp_from_rgba(width, height, rgba);
}

struct ModelVertex {
    float x = 0, y = 0, z = 0;  // file axes: z is up
    std::uint8_t bones[4] = {0, 0, 0, 0};
    std::uint8_t weights[4] = {255, 0, 0, 0};
    float nx = 0, ny = 0, nz = 1;
    float u = 0, v = 0;
};

struct ModelTrack {
    std::uint16_t interpolation = 1;
    std::uint16_t global_sequence = 65535;
    std::vector<std::uint32_t> timestamps;
    std::vector<std::vector<float>> values;  // 3 floats (vectors) or 4 (rotations) each, file axes
};

struct ModelBone {
    std::int16_t parent = -1;
    ModelTrack translation, rotation, scale;
    float pivot[3] = {0, 0, 0};
};

struct ModelSequence {
    std::uint16_t id = 0, variation = 0;
    std::uint32_t start = 0, end = 0;
};

struct ModelSubmesh {
    std::uint16_t id = 0;
    std::uint16_t index_start = 0, index_count = 0;  // entries of the skin's triangle list
};

struct ModelBatch {
    std::uint16_t submesh = 0, material = 0, texture_combo = 0;
};

struct ModelTexture {
    std::uint32_t kind = 0;  // 0 a file, 1 body, 6 hair, 8 extra skin
    std::string filename;  // for kind 0
};

struct ModelMaterial {
    std::uint16_t flags = 0, blend = 0;
};

struct ModelSpec {
    std::vector<std::uint32_t> global_sequences;
    std::vector<ModelSequence> sequences;
    std::vector<ModelBone> bones;
    std::vector<ModelVertex> vertices;
    std::vector<ModelTexture> textures;
    std::vector<ModelMaterial> materials;
    std::vector<std::uint16_t> texture_lookup;
    std::vector<std::uint16_t> skin_indices;  // model vertex per skin vertex
    std::vector<std::uint16_t> skin_triangles;  // corners into skin_indices, three per triangle
    std::vector<ModelSubmesh> submeshes;
    std::vector<ModelBatch> batches;
};

namespace detail {

// The model's arrays laid out after the header, with their (count, offset) locators.
class ModelBody {
public:
    static constexpr std::uint32_t HEADER_SIZE = 324;  // version 256

    struct Locator {
        std::uint32_t count = 0;
        std::uint32_t offset = 0;
    };

    // Appends an array of `count` elements; an empty one gets offset 0.
    Locator add(const ByteWriter& blob, std::size_t count) {
        if (count == 0)
            return {};
        Locator at{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(HEADER_SIZE + body_.size())};
        body_.bytes(blob.data());
        return at;
    }
    void pad(std::size_t n) { body_.zeros(n); }
    const Bytes& bytes() const { return body_.data(); }

private:
    ByteWriter body_;
};

inline void put_array(ByteWriter& w, ModelBody::Locator at) {
    w.u32(at.count);
    w.u32(at.offset);
}

// A track's 28-byte header; its keys go to the body.
inline void put_track(ByteWriter& w, ModelBody& body, const ModelTrack& t) {
    ByteWriter timestamps, values;
    for (std::uint32_t v : t.timestamps)
        timestamps.u32(v);
    for (const auto& key : t.values)
        for (float f : key)
            values.f32(f);
    w.u16(t.interpolation);
    w.u16(t.global_sequence);
    put_array(w, {});  // ranges
    put_array(w, body.add(timestamps, t.timestamps.size()));
    put_array(w, body.add(values, t.values.size()));
}

template <class T, class Write>
ModelBody::Locator add_records(ModelBody& body, const std::vector<T>& items, Write write) {
    ByteWriter w;
    for (const T& item : items)
        write(w, item);
    return body.add(w, items.size());
}

}  // namespace detail

// The model file: the version-256 header, then every array.
inline Bytes character_model(const ModelSpec& m) {
    using detail::ModelBody;
    ModelBody body;
    auto globals =
        detail::add_records(body, m.global_sequences, [](ByteWriter& w, std::uint32_t g) { w.u32(g); });
    auto sequences = detail::add_records(body, m.sequences, [](ByteWriter& w, const ModelSequence& s) {
        w.u16(s.id);
        w.u16(s.variation);
        w.u32(s.start);
        w.u32(s.end);
        w.zeros(56);  // speed, flags, frequency, replay and bounds
    });
    auto bones = detail::add_records(body, m.bones, [&body](ByteWriter& w, const ModelBone& b) {
        w.i32(-1);  // key bone id
        w.u32(0);  // flags
        w.i16(b.parent);
        w.u16(0);  // submesh
        detail::put_track(w, body, b.translation);
        detail::put_track(w, body, b.rotation);
        detail::put_track(w, body, b.scale);
        for (float p : b.pivot)
            w.f32(p);
    });
    auto vertices = detail::add_records(body, m.vertices, [](ByteWriter& w, const ModelVertex& v) {
        for (float f : {v.x, v.y, v.z})
            w.f32(f);
        for (std::uint8_t weight : v.weights)
            w.u8(weight);
        for (std::uint8_t bone : v.bones)
            w.u8(bone);
        for (float f : {v.nx, v.ny, v.nz, v.u, v.v, 0.0f, 0.0f})
            w.f32(f);
    });
    std::vector<ModelBody::Locator> names;
    for (const ModelTexture& t : m.textures) {
        ByteWriter name;
        name.cstring(t.filename);
        names.push_back(t.filename.empty() ? ModelBody::Locator{} : body.add(name, t.filename.size() + 1));
    }
    ByteWriter texture_records;
    for (std::size_t i = 0; i < m.textures.size(); ++i) {
        texture_records.u32(m.textures[i].kind);
        texture_records.u32(0);
        detail::put_array(texture_records, names[i]);
    }
    auto textures = body.add(texture_records, m.textures.size());
    auto materials = detail::add_records(body, m.materials, [](ByteWriter& w, const ModelMaterial& mat) {
        w.u16(mat.flags);
        w.u16(mat.blend);
    });
    auto u16_list = [](ByteWriter& w, std::uint16_t v) { w.u16(v); };
    auto lookup = detail::add_records(body, m.texture_lookup, u16_list);

    // The embedded view and its arrays (32-byte submeshes, 24-byte batches).
    auto indices = detail::add_records(body, m.skin_indices, u16_list);
    auto triangles = detail::add_records(body, m.skin_triangles, u16_list);
    auto submeshes = detail::add_records(body, m.submeshes, [](ByteWriter& w, const ModelSubmesh& s) {
        for (std::uint16_t v : {s.id, std::uint16_t(0), std::uint16_t(0), std::uint16_t(0), s.index_start,
                                s.index_count, std::uint16_t(0), std::uint16_t(0)}) {
            w.u16(v);
        }
        w.zeros(12);  // center
        w.f32(1.0f);  // sort radius
    });
    auto batches = detail::add_records(body, m.batches, [](ByteWriter& w, const ModelBatch& b) {
        w.u8(0);  // flags
        w.i8(0);  // priority plane
        for (std::uint16_t v : {std::uint16_t(0), b.submesh, std::uint16_t(0), std::uint16_t(0xFFFF),
                                b.material, std::uint16_t(0), std::uint16_t(1), b.texture_combo,
                                std::uint16_t(0), std::uint16_t(0), std::uint16_t(0)}) {
            w.u16(v);
        }
    });
    ByteWriter view_record;
    for (auto at : {indices, triangles, ModelBody::Locator{}, submeshes, batches})
        detail::put_array(view_record, at);
    view_record.u32(0);
    auto view = body.add(view_record, 1);
    body.pad(16);

    ByteWriter h;
    h.text("MD20");
    h.u32(256);
    detail::put_array(h, {});  // name
    h.u32(0);  // flags
    for (auto at : {globals, sequences, ModelBody::Locator{}, ModelBody::Locator{}, bones,
                    ModelBody::Locator{}, vertices, view, ModelBody::Locator{}, textures}) {
        detail::put_array(h, at);
    }
    for (int i = 0; i < 4; ++i)
        detail::put_array(h, {});  // transparency, flipbooks, animations, replaceable
    detail::put_array(h, materials);
    detail::put_array(h, {});  // bone lookup
    detail::put_array(h, lookup);
    for (int i = 0; i < 3; ++i)
        detail::put_array(h, {});
    h.zeros(14 * 4);  // bounding and collision boxes
    for (int i = 0; i < 11; ++i)
        detail::put_array(h, {});
    h.bytes(body.bytes());
    return h.take();
}

}  // namespace demo
