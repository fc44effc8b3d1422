// Records of the small tile-level chunks, stored as read.
#include "chunks/simple.hpp"

namespace qel_adt {

namespace {

// Reads the small tile-level chunks, one function for each. Records of fixed layout name their
// fields in stored order and stop by themselves, so they can be read from the file stream at the
// chunk's data start. The lists without a count run to the end of the stream they get, so that
// stream has to end with the chunk's data.
constexpr std::size_t MCIN_ENTRIES = 256;
constexpr std::size_t TEXTURE_PARAMS_SIZE = 16;

}  // namespace

StreamResult<MhdrChunk> read_mhdr(ByteStream& s) {
    MhdrChunk h;
    Record r(s, "MhdrChunk");
    r.field("flags", h.flags);
    r.field("mcin_offset", h.mcin_offset);
    r.field("mtex_offset", h.mtex_offset);
    r.field("mmdx_offset", h.mmdx_offset);
    r.field("mmid_offset", h.mmid_offset);
    r.field("mwmo_offset", h.mwmo_offset);
    r.field("mwid_offset", h.mwid_offset);
    r.field("mddf_offset", h.mddf_offset);
    r.field("modf_offset", h.modf_offset);
    r.field("mfbo_offset", h.mfbo_offset);
    r.field("mh2o_offset", h.mh2o_offset);
    r.field("mtxf_offset", h.mtxf_offset);
    // The unused fields are read and kept like the others, so the record is complete.
    r.field("unused1", h.unused1);
    r.field("unused2", h.unused2);
    r.field("unused3", h.unused3);
    r.field("unused4", h.unused4);
    return r.finish(h);
}

StreamResult<McinEntry> read_mcin_entry(ByteStream& s) {
    McinEntry e;
    Record r(s, "McinEntry");
    r.field("offset", e.offset);
    r.field("size", e.size);
    r.field("flags", e.flags);
    r.field("async_id", e.async_id);
    return r.finish(e);
}

// No chunk size is consulted: on the file stream, a chunk with too few entries is filled from the
// bytes behind it.
StreamResult<McinChunk> read_mcin(ByteStream& s) {
    McinChunk c;
    // The items call gets no count, so the size set here is what makes it read 256 entries.
    c.entries.resize(MCIN_ENTRIES);
    Record r(s, "McinChunk");
    r.items("entries", c.entries, read_mcin_entry);
    return r.finish(std::move(c));
}

StreamResult<MfboChunk> read_mfbo(ByteStream& s) {
    MfboChunk c;
    Record r(s, "MfboChunk");
    r.field("max_plane", c.max_plane);
    r.field("min_plane", c.min_plane);
    return r.finish(c);
}

StreamResult<MampChunk> read_mamp(ByteStream& s) {
    MampChunk c;
    Record r(s, "MampChunk");
    r.field("amplifier", c.amplifier);
    return r.finish(c);
}

StreamResult<TextureHeightParams> read_texture_height_params(ByteStream& s) {
    TextureHeightParams p;
    Record r(s, "TextureHeightParams");
    r.field("flags", p.flags);
    r.field("height_scale", p.height_scale);
    r.field("height_offset", p.height_offset);
    // Padding is read as well, so that the next record of a list starts 16 bytes after this one.
    r.field("padding", p.padding);
    return r.finish(p);
}

StreamResult<std::vector<TextureHeightParams>> read_texture_params_list(ByteStream& s) {
    std::vector<TextureHeightParams> list;
    Record r(s, "MtxpChunk");
    r.items_to_end("params", list, read_texture_height_params, TEXTURE_PARAMS_SIZE);
    return r.finish(std::move(list));
}

StreamResult<std::vector<std::uint32_t>> read_u32_list(ByteStream& s) {
    std::vector<std::uint32_t> list;
    Record r(s, "U32List");
    // A plain integer reader serves as the item reader; 10 bytes give two values.
    r.items_to_end("values", list, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(list));
}

StreamResult<MmidChunk> read_mmid(ByteStream& s) {
    MmidChunk c;
    Record r(s, "MmidChunk");
    // Same layout as read_u32_list, but with its own result type and record name.
    r.items_to_end("offsets", c.offsets, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(c));
}

StreamResult<MwidChunk> read_mwid(ByteStream& s) {
    MwidChunk c;
    Record r(s, "MwidChunk");
    r.items_to_end("offsets", c.offsets, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(c));
}

}  // namespace qel_adt
