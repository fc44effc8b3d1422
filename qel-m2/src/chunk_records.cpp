// Side-chunk records of chunked models. Every value comes through the chunk's bounded
// reader, so no reader can pass the chunk's declared size; lists are reserved only as
// far as the chunk can still hold them.
//
// [SECTION] fixed records   [SECTION] lists   [SECTION] counted lists   [SECTION] EXPT/EXP2
#include "chunk_records.hpp"

#include <fmt/format.h>

#include "records.hpp"

namespace qel_m2 {
namespace {

// Reads `count` elements with read_one; the first failure ends the list.
template <class T, class ReadOne>
Result<std::vector<T>> read_counted(ChunkReader& reader, std::uint64_t count, std::uint64_t element_size,
                                    ReadOne read_one) {
    std::vector<T> out;
    // element_size only limits the reservation; read_one decides how many bytes are consumed. A
    // count of a million with 24 bytes left and 12-byte elements reserves 2, then the third read
    // fails the list.
    out.reserve(bounded_reserve(reader, count, element_size));
    for (std::uint64_t i = 0; i < count; ++i) {
        auto element = read_one(reader);
        if (!element)
            return tl::unexpected(std::move(element.error()));
        out.push_back(std::move(*element));
    }
    return out;
}

// A u32 count followed by that many elements.
template <class T, class ReadOne>
Result<std::vector<T>> read_count_and_list(ChunkReader& reader, std::uint64_t element_size,
                                           ReadOne read_one) {
    auto count = reader.u32();
    if (!count)
        return tl::unexpected(std::move(count.error()));
    return read_counted<T>(reader, *count, element_size, read_one);
}

template <std::size_t N>
Result<std::array<float, N>> read_floats(ChunkReader& reader) {
    std::array<float, N> out{};
    for (auto& value : out) {
        auto f = reader.f32();
        if (!f)
            return tl::unexpected(std::move(f.error()));
        value = *f;
    }
    return out;
}

Result<float> read_f32(ChunkReader& r) { return r.f32(); }
Result<std::uint16_t> read_u16(ChunkReader& r) { return r.u16(); }
Result<std::uint32_t> read_u32(ChunkReader& r) { return r.u32(); }
Result<Vec3> read_vec3(ChunkReader& r) { return r.vec3(); }

// Field-by-field decoding with the first failure kept: `take` stores a read value
// into its field only while every earlier read succeeded.
class FieldStatus {
public:
    // The argument is evaluated before the call, so after a failure later reads still run and move
    // the reader; only their values are dropped. Testing the status in front of a list or a
    // located array avoids starting such a read from the wrong place.
    template <class T, class U>
    void take(Result<T> value, U& into) {
        if (!status_)
            return;
        if (!value) {
            status_ = tl::unexpected(std::move(value.error()));
            return;
        }
        into = static_cast<U>(std::move(*value));
    }
    explicit operator bool() const { return status_.has_value(); }
    // Moves the error out, so it may be called once and only after a failure; the && makes callers
    // write std::move(s).error().
    M2Error error() && { return std::move(status_.error()); }

private:
    Result<void> status_;
};

// Takes 28 bytes in place: two u16 and three 8-byte locators. ranges and timestamps stay locators,
// while the last locator is followed to its f32 values.
Result<ChunkTrack> read_chunk_track(ChunkReader& r) {
    ChunkTrack t;
    FieldStatus s;
    std::uint16_t interpolation = 0;
    s.take(r.u16(), interpolation);
    // An unknown interpolation becomes 0 instead of failing the track.
    t.interpolation = interpolation <= 3 ? interpolation : 0;
    s.take(r.u16(), t.global_sequence);
    s.take(r.array(), t.ranges);
    s.take(r.array(), t.timestamps);
    if (s)
        s.take(read_md21_array(r), t.values);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return t;
}

}  // namespace

// ================================================================ [SECTION] fixed records

Result<DetlChunk> read_detl_chunk(ChunkReader& reader) {
    return read_floats<3>(reader).map([](auto values) { return DetlChunk{values}; });
}

Result<NerfChunk> read_nerf_chunk(ChunkReader& reader) {
    NerfChunk n;
    FieldStatus s;
    std::uint8_t kind = 0;
    s.take(reader.f32(), n.value);
    s.take(reader.u8(), kind);
    if (!s)
        return tl::unexpected(std::move(s).error());
    // A kind above 3 is stored as 0, not reported, so a 0 here does not prove the file said 0.
    n.nerf_kind = kind <= 3 ? kind : 0;
    return n;
}

Result<WfvChunk> read_wfv_chunk(ChunkReader& reader, std::uint32_t version) {
    // Checked before anything is consumed; it also makes the narrowing to 8 bits below lossless.
    if (version < 1 || version > 3) {
        return tl::unexpected(parse_error(fmt::format("Unsupported waterfall effect version: {}", version)));
    }
    WfvChunk w;
    w.version = static_cast<std::uint8_t>(version);
    auto base = read_floats<3>(reader);
    if (!base)
        return tl::unexpected(std::move(base.error()));
    w.base = *base;
    // Floats after the base three: versions 1, 2 and 3 therefore take 12, 20 and 32 bytes.
    const std::size_t extra = version == 1 ? 0 : version == 2 ? 2 : 5;
    for (std::size_t i = 0; i < extra; ++i) {
        auto value = reader.f32();
        if (!value)
            return tl::unexpected(std::move(value.error()));
        w.extra_values.push_back(*value);
    }
    return w;
}

Result<PfdcChunk> read_pfdc_chunk(ChunkReader& reader) {
    PfdcChunk p;
    FieldStatus s;
    s.take(read_floats<13>(reader), p.floats);
    s.take(reader.u32(), p.word);
    if (!s)
        return tl::unexpected(std::move(s).error());
    // The fixed part is 13 × 4 + 4 = 56 bytes; a 60-byte chunk leaves 4 in data, a 56-byte one
    // leaves it empty.
    reader.read_bounded_to_end(p.data);
    return p;
}

// ================================================================ [SECTION] lists

Result<PabcChunk> read_pabc_chunk(ChunkReader& reader) {
    // The count comes from the whole declared size, so the reader must still be at the chunk's
    // start. An odd last byte is ignored: 7 bytes give 3 values.
    return read_counted<std::uint16_t>(reader, reader.size() / 2, 2, read_u16).map([](auto v) {
        return PabcChunk{std::move(v)};
    });
}

Result<Pgd1Chunk> read_pgd1_chunk(ChunkReader& reader) {
    return read_counted<std::uint16_t>(reader, reader.size() / 2, 2, read_u16).map([](auto v) {
        return Pgd1Chunk{std::move(v)};
    });
}

Result<std::vector<std::uint32_t>> read_u32_list_chunk(ChunkReader& reader) {
    return read_counted<std::uint32_t>(reader, reader.size() / 4, 4, read_u32);
}

Result<std::vector<std::uint8_t>> read_raw_chunk(ChunkReader& reader) {
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(reader.size(), reader.allowed()));
    // True when the reader has already consumed part of the chunk: the whole chunk is wanted, not
    // the rest. A truncated payload is caught by the read below instead.
    if (bytes.size() < reader.size())
        return tl::unexpected(eof_error());
    auto filled = reader.read_bounded_exact(bytes);
    if (!filled)
        return tl::unexpected(std::move(filled.error()));
    return bytes;
}

Result<PsbcChunk> read_psbc_chunk(ChunkReader& reader) {
    PsbcChunk p;
    // Entries are 28 bytes and run until the declared size is used up. Unlike the lists counted by
    // division, a remainder is an error: 56 bytes give two entries, 60 fail in the third.
    while (reader.has_more()) {
        auto floats = read_floats<7>(reader);
        if (!floats)
            return tl::unexpected(std::move(floats.error()));
        p.entries.push_back(PsbcEntry{*floats});
    }
    return p;
}

Result<PedcChunk> read_pedc_chunk(ChunkReader& reader) {
    PedcChunk p;
    while (reader.has_more()) {
        PedcEntry e;
        std::uint32_t length = 0;
        FieldStatus s;
        s.take(reader.u32(), e.key);
        s.take(reader.u32(), length);
        s.take(reader.u32(), e.tail);
        if (!s)
            return tl::unexpected(std::move(s).error());
        // Tested before the resize so a damaged length cannot allocate more than the chunk
        // declares. In a 20-byte chunk the first 12-byte header leaves 8, so length 8 fits and 9
        // fails.
        if (length > reader.allowed())
            return tl::unexpected(eof_error());
        e.data.resize(length);
        auto filled = reader.read_bounded_exact(e.data);
        if (!filled)
            return tl::unexpected(std::move(filled.error()));
        p.entries.push_back(std::move(e));
    }
    return p;
}

// ================================================================ [SECTION] counted lists

Result<EdgfChunk> read_edgf_chunk(ChunkReader& reader) {
    EdgfChunk e;
    FieldStatus s;
    s.take(read_count_and_list<float>(reader, 4, read_f32), e.list_a);
    // list_b has no offset of its own and starts where list_a ends, so after a failed list_a its
    // count would be read from the wrong place. Counts 2 and 1 make 4 + 8 + 4 + 4 = 20 bytes.
    if (s)
        s.take(read_count_and_list<float>(reader, 4, read_f32), e.list_b);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return e;
}

Result<PadcChunk> read_padc_chunk(ChunkReader& reader) {
    // Read field by field because the record is packed: u16, u32 and u8 take 7 bytes, without the
    // padding a struct copy would expect.
    auto entry_a = [](ChunkReader& r) -> Result<PadcEntryA> {
        PadcEntryA e;
        FieldStatus s;
        s.take(r.u16(), e.a);
        s.take(r.u32(), e.b);
        s.take(r.u8(), e.c);
        if (!s)
            return tl::unexpected(std::move(s).error());
        return e;
    };
    auto entry_b = [](ChunkReader& r) -> Result<PadcEntryB> {
        PadcEntryB e;
        FieldStatus s;
        s.take(r.u8(), e.a);
        s.take(r.u8(), e.b);
        s.take(r.u32(), e.c);
        if (!s)
            return tl::unexpected(std::move(s).error());
        return e;
    };
    PadcChunk p;
    FieldStatus s;
    s.take(read_count_and_list<PadcEntryA>(reader, 7, entry_a), p.list_a);
    if (s)
        s.take(read_count_and_list<PadcEntryB>(reader, 6, entry_b), p.list_b);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return p;
}

Result<PcolChunk> read_pcol_chunk(ChunkReader& reader) {
    std::uint32_t a = 0, b = 0, c = 0;
    FieldStatus s;
    // All three counts come first, then the lists back to back. Counts 2, 1 and 1 make 12 + 24 + 8
    // + 12 = 56 bytes.
    s.take(reader.u32(), a);
    s.take(reader.u32(), b);
    s.take(reader.u32(), c);
    if (!s)
        return tl::unexpected(std::move(s).error());
    auto entry_b = [](ChunkReader& r) -> Result<std::array<std::uint16_t, 4>> {
        std::array<std::uint16_t, 4> e{};
        FieldStatus fs;
        for (auto& v : e)
            fs.take(r.u16(), v);
        if (!fs)
            return tl::unexpected(std::move(fs).error());
        return e;
    };
    auto entry_c = [](ChunkReader& r) -> Result<PcolEntryC> {
        PcolEntryC e;
        FieldStatus fs;
        fs.take(r.u32(), e.a);
        fs.take(r.f32(), e.b);
        fs.take(r.f32(), e.c);
        if (!fs)
            return tl::unexpected(std::move(fs).error());
        return e;
    };
    PcolChunk p;
    s.take(read_counted<Vec3>(reader, a, 12, read_vec3), p.list_a);
    if (s)
        s.take(read_counted<std::array<std::uint16_t, 4>>(reader, b, 8, entry_b), p.list_b);
    if (s)
        s.take(read_counted<PcolEntryC>(reader, c, 12, entry_c), p.list_c);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return p;
}

// Unlike the kind and interpolation fields, which fall back to 0, an unknown value here is an
// error that ends the whole TXAC chunk; the next two decoders do the same.
Result<ExtendedAnimationMode> decode_extended_animation_mode(std::uint8_t byte) {
    if (byte > 4) {
        return tl::unexpected(parse_error(fmt::format("Unknown extended animation mode: {}", byte)));
    }
    return ExtendedAnimationMode{byte};
}

Result<LoopBehavior> decode_loop_behavior(std::uint8_t byte) {
    if (byte > 3)
        return tl::unexpected(parse_error(fmt::format("Unknown loop behavior: {}", byte)));
    return LoopBehavior{byte};
}

Result<TextureBlendMode> decode_texture_blend_mode(std::uint8_t byte) {
    if (byte > 4) {
        return tl::unexpected(parse_error(fmt::format("Unknown texture blend mode: {}", byte)));
    }
    return TextureBlendMode{byte};
}

namespace {

// kind, a dropped u16, then five chunk tracks.
Result<void> read_kinded_tracks(ChunkReader& r, TxacEntry& e) {
    FieldStatus s;
    std::uint16_t kind = 0, dropped = 0;
    s.take(r.u16(), kind);
    // Read only to move past it; the value is not kept.
    s.take(r.u16(), dropped);
    // Each track takes 28 bytes in place, since reading its values returns to just after the
    // locators; with the two u16 that is 4 + 5 × 28 = 144.
    for (auto& track : e.tracks)
        s.take(read_chunk_track(r), track);
    if (!s)
        return tl::unexpected(std::move(s).error());
    e.kind = kind <= 4 ? kind : 0;
    return {};
}

template <class Enum>
Result<Enum> read_enum(ChunkReader& r, Result<Enum> (*decode)(std::uint8_t)) {
    auto byte = r.u8();
    if (!byte)
        return tl::unexpected(std::move(byte.error()));
    return decode(*byte);
}

Result<TxacEntry> read_txac_entry(ChunkReader& r) {
    TxacEntry e;
    if (auto tracks = read_kinded_tracks(r, e); !tracks) {
        return tl::unexpected(std::move(tracks.error()));
    }
    FieldStatus s;
    // Adds 20 bytes of floats and 4 single bytes to the 144 read above, 168 in all, the size
    // read_txac_chunk passes for its reservation.
    s.take(read_floats<5>(r), e.scalars);
    s.take(read_enum(r, decode_extended_animation_mode), e.extended_animation_mode);
    s.take(read_enum(r, decode_loop_behavior), e.loop_behavior);
    s.take(read_enum(r, decode_texture_blend_mode), e.texture_blend_mode);
    s.take(r.u8(), e.extra_byte);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return e;
}

}  // namespace

Result<TxacChunk> read_txac_chunk(ChunkReader& reader) {
    return read_count_and_list<TxacEntry>(reader, 168, read_txac_entry).map([](auto entries) {
        return TxacChunk{std::move(entries)};
    });
}

Result<DpivChunk> read_dpiv_chunk(ChunkReader& reader) {
    DpivChunk d;
    FieldStatus s;
    for (auto& word : d.header)
        s.take(reader.u32(), word);
    if (!s)
        return tl::unexpected(std::move(s).error());
    // The header words pair up as count and offset: h[0] and h[1] for list_a, through h[6] and
    // h[7] for list_d.
    const auto& h = d.header;
    // Each list is read from its own offset, also when it is empty.
    auto list_at = [&](auto& into, std::uint32_t count, std::uint32_t offset, std::uint64_t size,
                       auto read_one) {
        if (!s)
            return;
        // Offsets count from the chunk's start, so the lists may lie in any order or overlap. One
        // past the end is not rejected here: a non-empty list then fails at its first read, an
        // empty one succeeds.
        reader.seek_in_chunk(offset);
        using T = typename std::decay_t<decltype(into)>::value_type;
        s.take(read_counted<T>(reader, count, size, read_one), into);
    };
    list_at(d.list_a, h[0], h[1], 12, read_vec3);
    list_at(d.list_b, h[2], h[3], 12, read_vec3);
    list_at(d.list_c, h[4], h[5], 2, read_u16);
    list_at(d.list_d, h[6], h[7], 2, read_u16);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return d;
}

// ================================================================ [SECTION] EXPT/EXP2

namespace {

// The 12 bytes every entry has; EXP2 entries add a 13th that replaces ext_flag_b.
Result<ExpEntry> read_exp_entry(ChunkReader& r, std::uint8_t version) {
    ExpEntry e;
    e.emitter = empty_particle_emitter();
    FieldStatus s;
    std::uint8_t flag_a = 0, flag_b = 0;
    s.take(r.u8(), e.ext_byte_a);
    s.take(r.u8(), e.ext_byte_b);
    s.take(r.f32(), e.ext_float_a);
    s.take(r.u8(), flag_a);
    s.take(r.u8(), flag_b);
    s.take(r.f32(), e.ext_float_b);
    if (version == 2) {
        // The first flag byte was still consumed above but is overridden, so ext_flag_a is true
        // for each EXP2 entry, and the 13th byte replaces flag_b.
        flag_a = 1;
        s.take(r.u8(), flag_b);
    }
    if (!s)
        return tl::unexpected(std::move(s).error());
    e.ext_flag_a = flag_a != 0;
    e.ext_flag_b = flag_b != 0;
    return e;
}

// 21 bytes; EXP2 params add an f32 that replaces the first of param_values.
Result<ExpParam> read_exp_param(ChunkReader& r, std::uint8_t version) {
    ExpParam p;
    FieldStatus s;
    s.take(r.u32(), p.word_a);
    s.take(r.u32(), p.word_b);
    s.take(r.u8(), p.param_flag);
    s.take(read_floats<3>(r), p.param_values);
    // Must come after the three floats, which it partly overwrites: values 1, 2, 3 followed by 9
    // end up as 9, 2, 3.
    if (version == 2)
        s.take(r.f32(), p.param_values[0]);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return p;
}

// Tags appear only in EXPT; EXP2 gives counts up front and has untagged records.
constexpr std::uint8_t EXP_TAG_ENTRY = 0;
constexpr std::uint8_t EXP_TAG_PARAM = 1;

Result<ExpChunk> read_expt(ChunkReader& reader) {
    ExpChunk x;
    x.version = 1;
    // Records follow one another in any order until the size is used up: a tag plus 12 bytes for
    // an entry, a tag plus 21 for a param, so 13 and 22.
    while (reader.has_more()) {
        auto tag = reader.u8();
        if (!tag)
            return tl::unexpected(std::move(tag.error()));
        if (*tag == EXP_TAG_ENTRY) {
            auto entry = read_exp_entry(reader, 1);
            if (!entry)
                return tl::unexpected(std::move(entry.error()));
            x.entries.push_back(std::move(*entry));
        } else if (*tag == EXP_TAG_PARAM) {
            auto param = read_exp_param(reader, 1);
            if (!param)
                return tl::unexpected(std::move(param.error()));
            x.params.push_back(*param);
        } else {
            // Only unknown tags are followed by a length, which lets the loop step over them: one
            // with length 10 takes 1 + 4 + 10 = 15 bytes. A length past the chunk's end fails.
            auto length = reader.u32();
            if (!length)
                return tl::unexpected(std::move(length.error()));
            if (auto skipped = reader.skip_bounded(*length); !skipped) {
                return tl::unexpected(std::move(skipped.error()));
            }
        }
    }
    return x;
}

Result<ExpChunk> read_exp2(ChunkReader& reader) {
    ExpChunk x;
    x.version = 2;
    std::uint32_t entries = 0, params = 0;
    FieldStatus s;
    // Both counts precede both lists: 2 entries and 1 param take 8 + 2 × 13 + 25 = 59 bytes.
    // Anything after that is left unread.
    s.take(reader.u32(), entries);
    s.take(reader.u32(), params);
    auto entry = [](ChunkReader& r) { return read_exp_entry(r, 2); };
    auto param = [](ChunkReader& r) { return read_exp_param(r, 2); };
    if (s)
        s.take(read_counted<ExpEntry>(reader, entries, 13, entry), x.entries);
    if (s)
        s.take(read_counted<ExpParam>(reader, params, 25, param), x.params);
    if (!s)
        return tl::unexpected(std::move(s).error());
    return x;
}

}  // namespace

Result<ExpChunk> read_exp_chunk(ChunkReader& reader, std::uint8_t version) {
    // Every version other than 2 is read as EXPT, and the result then says version 1.
    return version == 2 ? read_exp2(reader) : read_expt(reader);
}

}  // namespace qel_m2
