// Reading chunk ids and chunk headers.
#include "chunk_header.hpp"

namespace qel_adt {

// Ids and headers are read field by field through Record; the header nests the id reader, so the
// id bytes come before the size.
StreamResult<ChunkId> read_chunk_id(ByteStream& s) {
    ChunkId id;
    Record r(s, "ChunkId");
    r.field("self_0", id.self_0);
    return r.finish(id);
}

StreamResult<ChunkHeader> read_chunk_header(ByteStream& s) {
    ChunkHeader h;
    Record r(s, "ChunkHeader");
    r.field_with("id", h.id, read_chunk_id);
    r.field("size", h.size);
    return r.finish(h);
}

}  // namespace qel_adt
