// The map-chunk header. Some fields of damaged files hold huge values; those at or above
// their limit are stored as 0, which the chunk parse treats as an absent sub-chunk.
#include "chunks/mcnk/header.hpp"

#include <cstring>

namespace qel_adt {

namespace {

// read_mcnk_header reads the fields in file order and sets oversized values to 0 straight after
// reading them, so later code cannot tell a rejected value from a stored 0. The McnkHeader methods
// then interpret the raw flags and the eight multipurpose bytes on demand, telling the chunk parse
// whether to use an offset or to scan.
constexpr std::uint32_t OFFSET_LIMIT = 0x100000;  // ofs_snd_emitters, ofs_liquid, size_liquid
constexpr std::uint32_t EMITTER_COUNT_LIMIT = 0x10000;  // n_snd_emitters
constexpr std::uint32_t COLOUR_OFFSET_LIMIT = 0x1000000;  // ofs_mccv, ofs_mclv, unused
constexpr std::uint32_t FLAG_NO_HEIGHT_OFFSETS = 0x200;  // MCVT/MCNR found by scanning
constexpr std::uint32_t FLAG_HAS_MCCV = 0x40;
// This bound is inclusive, unlike the limits above: 0x3FFFF is still usable, 0x40000 is not.
constexpr std::uint32_t MAX_SUBCHUNK_OFFSET = 0x3FFFF;

// The bound itself is rejected: with 0x100000, the value 0xFFFFF stays and 0x100000 becomes 0.
void limit(std::uint32_t& value, std::uint32_t bound) {
    if (value >= bound)
        value = 0;
}

// Four bytes are decoded from `at`, so it must not exceed 4 in this eight-byte array.
std::uint32_t u32_at(const std::array<std::uint8_t, 8>& bytes, std::size_t at) {
    return decode_le<std::uint32_t>(bytes.data() + at);
}

bool usable_offset(std::uint32_t flags, std::uint32_t offset) {
    // The flag overrides the offset: with flags 0x240, even an offset of 0x88 is refused. An
    // unusable offset sends the chunk parse to its scan.
    return (flags & FLAG_NO_HEIGHT_OFFSETS) == 0 && offset >= 1 && offset <= MAX_SUBCHUNK_OFFSET;
}

}  // namespace

// The raw value is returned unchecked, so callers ask has_mcvt_offset first; the same holds for
// the MCNR pair, stored in the last four bytes.
std::uint32_t McnkHeader::mcvt_offset() const { return u32_at(multipurpose_field, 0); }
std::uint32_t McnkHeader::mcnr_offset() const { return u32_at(multipurpose_field, 4); }
bool McnkHeader::has_mcvt_offset() const { return usable_offset(flags.value, mcvt_offset()); }
bool McnkHeader::has_mcnr_offset() const { return usable_offset(flags.value, mcnr_offset()); }
// An ofs_mccv that the limit set to 0 counts as absent here even when the flag is set.
bool McnkHeader::has_mccv() const { return (flags.value & FLAG_HAS_MCCV) != 0 && ofs_mccv != 0; }

StreamResult<McnkFlags> read_mcnk_flags(ByteStream& s) {
    McnkFlags f;
    Record r(s, "McnkFlags");
    r.field("value", f.value);
    return r.finish(f);
}

StreamResult<McnkHeader> read_mcnk_header(ByteStream& s) {
    McnkHeader h;
    Record r(s, "McnkHeader");
    r.field_with("flags", h.flags, read_mcnk_flags);
    r.field("index_x", h.index_x);
    r.field("index_y", h.index_y);
    r.field("n_layers", h.n_layers);
    r.field("n_doodad_refs", h.n_doodad_refs);
    // Kept as raw bytes, because whether they serve as two offsets depends on the flags.
    r.field("multipurpose_field", h.multipurpose_field);
    r.field("ofs_layer", h.ofs_layer);
    r.field("ofs_refs", h.ofs_refs);
    r.field("ofs_alpha", h.ofs_alpha);
    r.field("size_alpha", h.size_alpha);
    r.field("ofs_shadow", h.ofs_shadow);
    r.field("size_shadow", h.size_shadow);
    r.field("area_id", h.area_id);
    r.field("n_map_obj_refs", h.n_map_obj_refs);
    r.field("holes_low_res", h.holes_low_res);
    r.field("unknown_but_used", h.unknown_but_used);
    r.field("pred_tex", h.pred_tex);
    r.field("no_effect_doodad", h.no_effect_doodad);
    r.field("unknown_8bytes", h.unknown_8bytes);
    r.field("ofs_snd_emitters", h.ofs_snd_emitters);
    limit(h.ofs_snd_emitters, OFFSET_LIMIT);
    r.field("n_snd_emitters", h.n_snd_emitters);
    limit(h.n_snd_emitters, EMITTER_COUNT_LIMIT);
    r.field("ofs_liquid", h.ofs_liquid);
    limit(h.ofs_liquid, OFFSET_LIMIT);
    r.field("size_liquid", h.size_liquid);
    limit(h.size_liquid, OFFSET_LIMIT);
    r.field("position", h.position);
    r.field("ofs_mccv", h.ofs_mccv);
    limit(h.ofs_mccv, COLOUR_OFFSET_LIMIT);
    r.field("ofs_mclv", h.ofs_mclv);
    limit(h.ofs_mclv, COLOUR_OFFSET_LIMIT);
    r.field("unused", h.unused);
    limit(h.unused, COLOUR_OFFSET_LIMIT);
    return r.finish(h);
}

}  // namespace qel_adt
