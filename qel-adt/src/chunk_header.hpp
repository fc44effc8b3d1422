// The eight bytes at the start of every chunk and sub-chunk: id, then payload size.
#pragma once

#include <cstdint>

#include "byte_stream.hpp"
#include "qel_adt/error.hpp"

namespace qel_adt {

struct ChunkHeader {
    ChunkId id;
    std::uint32_t size = 0;  // payload bytes after the header
};

StreamResult<ChunkId> read_chunk_id(ByteStream& s);
// The header at the position, the stream left just past it; on failure the position
// is back at the header's start.
StreamResult<ChunkHeader> read_chunk_header(ByteStream& s);

}  // namespace qel_adt
