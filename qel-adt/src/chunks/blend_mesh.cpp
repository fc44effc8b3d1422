// Blend-mesh records, stored as read: counts and starts are not checked against the
// other chunks.
#include "chunks/blend_mesh.hpp"

namespace qel_adt {

namespace {

// Each chunk reader gives parse_chunk a callback that fills one vector from the chunk's
// sub-stream, record after record until the bytes end. The record readers take their fields in
// file order, so the order of the field calls is the layout. The sizes here are passed beside
// those readers and have to change together with them.
constexpr std::size_t MBMH_ENTRY_SIZE = 28;
constexpr std::size_t MBBB_ENTRY_SIZE = 28;
constexpr std::size_t MBNV_VERTEX_SIZE = 44;

// Seven fields share the 28 bytes of an entry, so adding or widening one also means changing
// MBMH_ENTRY_SIZE.
StreamResult<MbmhEntry> read_mbmh_entry(ByteStream& s) {
    MbmhEntry e;
    Record r(s, "MbmhEntry");
    r.field("map_object_id", e.map_object_id);
    r.field("texture_id", e.texture_id);
    r.field("unknown", e.unknown);
    r.field("mbmi_count", e.mbmi_count);
    r.field("mbnv_count", e.mbnv_count);
    r.field("mbmi_start", e.mbmi_start);
    r.field("mbnv_start", e.mbnv_start);
    return r.finish(e);
}

StreamResult<MbbbEntry> read_mbbb_entry(ByteStream& s) {
    MbbbEntry e;
    Record r(s, "MbbbEntry");
    r.field("map_object_id", e.map_object_id);
    r.field("min", e.min);
    r.field("max", e.max);
    return r.finish(e);
}

// The four fields together fill MBNV_VERTEX_SIZE; swapping two calls would still parse but put the
// values in the wrong members.
StreamResult<MbnvVertex> read_mbnv_vertex(ByteStream& s) {
    MbnvVertex v;
    Record r(s, "MbnvVertex");
    r.field("position", v.position);
    r.field("normal", v.normal);
    r.field("uv", v.uv);
    r.field("color", v.color);
    return r.finish(v);
}

}  // namespace

tl::expected<MbmhChunk, AdtError> read_mbmh(ByteStream& s, const ChunkLocation& at) {
    return parse_chunk<MbmhChunk>(s, at, [](ByteStream& sub) {
        MbmhChunk c;
        Record r(sub, "MbmhChunk");
        r.items_to_end("entries", c.entries, read_mbmh_entry, MBMH_ENTRY_SIZE);
        // The chunk owns its vector, so it is moved into the result to avoid copying the entries.
        return r.finish(std::move(c));
    });
}

tl::expected<MbbbChunk, AdtError> read_mbbb(ByteStream& s, const ChunkLocation& at) {
    return parse_chunk<MbbbChunk>(s, at, [](ByteStream& sub) {
        MbbbChunk c;
        Record r(sub, "MbbbChunk");
        r.items_to_end("entries", c.entries, read_mbbb_entry, MBBB_ENTRY_SIZE);
        return r.finish(std::move(c));
    });
}

tl::expected<MbnvChunk, AdtError> read_mbnv(ByteStream& s, const ChunkLocation& at) {
    return parse_chunk<MbnvChunk>(s, at, [](ByteStream& sub) {
        MbnvChunk c;
        Record r(sub, "MbnvChunk");
        r.items_to_end("vertices", c.vertices, read_mbnv_vertex, MBNV_VERTEX_SIZE);
        return r.finish(std::move(c));
    });
}

tl::expected<MbmiChunk, AdtError> read_mbmi(ByteStream& s, const ChunkLocation& at) {
    return parse_chunk<MbmiChunk>(s, at, [](ByteStream& sub) {
        MbmiChunk c;
        Record r(sub, "MbmiChunk");
        // Indices are plain little-endian 16-bit values, so the generic reader serves and the item
        // size is that of the integer.
        r.items_to_end("indices", c.indices, read_le<std::uint16_t>, sizeof(std::uint16_t));
        return r.finish(std::move(c));
    });
}

}  // namespace qel_adt
