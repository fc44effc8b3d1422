// Small helpers that build M2 files byte by byte for the tests: a little-endian byte
// writer, the legacy header in each of its layouts, and a model file that places data
// blobs after the header and hands back their locators.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "qel_m2/model.hpp"

namespace m2_test {

using qel_m2::M2Array;
using qel_m2::M2Header;

class Bytes {
public:
    Bytes& u8(std::uint8_t v) { return raw(&v, 1); }
    Bytes& i8(std::int8_t v) { return raw(&v, 1); }
    Bytes& u16(std::uint16_t v) { return raw(&v, 2); }
    Bytes& i16(std::int16_t v) { return raw(&v, 2); }
    Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
    Bytes& i32(std::int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& vec3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Bytes& array(M2Array a) { return u32(a.count).u32(a.offset); }
    Bytes& array(std::uint32_t count, std::uint32_t offset) { return u32(count).u32(offset); }
    Bytes& zeros(std::size_t n) {
        data_.insert(data_.end(), n, 0);
        return *this;
    }
    Bytes& text(std::string_view s) { return raw(s.data(), s.size()); }
    Bytes& bytes(std::span<const std::uint8_t> b) { return raw(b.data(), b.size()); }
    Bytes& bytes(const Bytes& b) { return bytes(b.data()); }

    // A track in its file layout: 28 bytes up to version 263, 20 from 264 on.
    Bytes& track(std::uint32_t version, std::uint16_t interpolation, std::uint16_t global_sequence,
                 M2Array ranges, M2Array timestamps, M2Array values) {
        u16(interpolation).u16(global_sequence);
        if (version <= 263)
            array(ranges);
        return array(timestamps).array(values);
    }
    Bytes& empty_track(std::uint32_t version) { return track(version, 0, 0, {}, {}, {}); }

    void put_u32(std::size_t at, std::uint32_t v) { std::memcpy(data_.data() + at, &v, 4); }
    std::size_t size() const { return data_.size(); }
    std::span<const std::uint8_t> data() const { return data_; }
    std::vector<std::uint8_t> take() { return std::move(data_); }

private:
    Bytes& raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
        return *this;
    }
    std::vector<std::uint8_t> data_;
};

inline std::uint32_t expansion_of(std::uint32_t version) { return qel_m2::m2_version_to_expansion(version); }

// Byte length of the legacy header for a version and flags, counted independently of
// the reader: 324 (256..263), 304 (264 on) or 316 (small versions), plus optional arrays.
inline std::uint32_t header_size(std::uint32_t version, std::uint32_t flags) {
    std::uint32_t size = version >= 256 && version <= 263 ? 324 : version >= 264 ? 304 : 316;
    if (version >= 260 && (flags & 0x08000000) != 0)
        size += 8;
    if ((flags & 0x8) != 0)
        size += 8;
    if (expansion_of(version) >= 6 && expansion_of(version) != 255)
        size += 8;
    return size;
}

// Writes the header in the file layout of h.version and h.flags; the optional locators
// are written when the layout has them (their value, or zero when unset).
inline Bytes encode_header(const M2Header& h) {
    const auto v = h.version;
    Bytes b;
    b.text("MD20").u32(v).array(h.name).u32(h.flags);
    b.array(h.global_sequences).array(h.sequences).array(h.sequence_lookup);
    if (v >= 256 && v <= 263)
        b.array(h.playable_sequence_lookup.value_or(M2Array{}));
    b.array(h.bones).array(h.key_bone_lookup).array(h.vertices);
    if (v < 264) {
        b.array(h.views);
    } else {
        b.u32(h.skin_profile_count.value_or(0));
    }
    b.array(h.colors).array(h.textures).array(h.transparency);
    if (v <= 263)
        b.array(h.texture_flipbooks.value_or(M2Array{}));
    b.array(h.texture_animations).array(h.replaceable_texture_lookup).array(h.materials);
    b.array(h.bone_lookup).array(h.texture_lookup).array(h.texture_unit_lookup);
    b.array(h.transparency_lookup).array(h.texture_animation_lookup);
    b.zeros(14 * 4);
    b.array(h.collision_triangles).array(h.collision_vertices).array(h.collision_normals);
    b.array(h.attachments).array(h.attachment_lookup).array(h.events).array(h.lights);
    b.array(h.cameras).array(h.camera_lookup).array(h.ribbon_emitters).array(h.particle_emitters);
    if (v >= 260 && (h.flags & 0x08000000) != 0)
        b.array(h.bit27_array.value_or(M2Array{}));
    if ((h.flags & 0x8) != 0)
        b.array(h.texture_combiner_combos.value_or(M2Array{}));
    if (expansion_of(v) >= 6)
        b.array(h.expansion6_array.value_or(M2Array{}));
    return b;
}

// A legacy model under construction: set locators in `header` (usually from `add`),
// then `build` writes the header followed by every added blob.
class ModelFile {
public:
    explicit ModelFile(std::uint32_t version, std::uint32_t flags = 0) {
        header.version = version;
        header.flags = flags;
        start_ = header_size(version, flags);
    }

    // Appends a blob after the header; returns the locator of count elements at it.
    M2Array add(const Bytes& blob, std::uint32_t count) {
        const auto offset = static_cast<std::uint32_t>(start_ + body_.size());
        body_.bytes(blob);
        return M2Array{count, offset};
    }
    // The absolute offset the next added blob will get.
    std::uint32_t next_offset() const { return static_cast<std::uint32_t>(start_ + body_.size()); }

    std::vector<std::uint8_t> build() const {
        Bytes file = encode_header(header);
        if (file.size() != start_)
            std::abort();  // the two header layouts of this file disagree
        file.bytes(body_);
        return file.take();
    }

    M2Header header;

private:
    std::uint32_t start_ = 0;
    Bytes body_;
};

}  // namespace m2_test
