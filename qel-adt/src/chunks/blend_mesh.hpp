// Blend-mesh chunks of the newest root tiles: MBMH headers, MBBB bounds, MBNV vertices
// and MBMI indices, each read from its own chunk's bytes up to their end.
#pragma once

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "chunk_discovery.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

tl::expected<MbmhChunk, AdtError> read_mbmh(ByteStream& s, const ChunkLocation& at);
tl::expected<MbbbChunk, AdtError> read_mbbb(ByteStream& s, const ChunkLocation& at);
tl::expected<MbnvChunk, AdtError> read_mbnv(ByteStream& s, const ChunkLocation& at);
tl::expected<MbmiChunk, AdtError> read_mbmi(ByteStream& s, const ChunkLocation& at);

}  // namespace qel_adt
