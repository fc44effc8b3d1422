// One map chunk (MCNK) of a root tile: its header and the sub-chunks it carries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

// Parses the MCNK chunk whose id lies at `chunk_start`; the stream is at its header
// (`chunk_start` + 8). Its header and the data of its lists and alpha map are charged to
// `budget`; a refused charge fails the chunk (and `budget.refused()` says so).
StreamResult<McnkChunk> parse_mcnk(ByteStream& s, std::uint64_t chunk_start, std::uint32_t chunk_size,
                                   CopyBudget& budget);
// The same with a budget of the whole stream's length.
StreamResult<McnkChunk> parse_mcnk(ByteStream& s, std::uint64_t chunk_start, std::uint32_t chunk_size);

// The data of the sub-chunk whose header lies at `chunk_start` + `offset`; empty for
// offset 0. The id is not checked.
StreamResult<std::span<const std::uint8_t>> read_subchunk_at(ByteStream& s, std::uint64_t chunk_start,
                                                             std::uint32_t offset, std::string_view name);
// The data of the first sub-chunk with `id` after the MCNK header, or empty.
StreamResult<std::span<const std::uint8_t>> find_subchunk(ByteStream& s, std::uint64_t chunk_start,
                                                          std::uint32_t chunk_size, ChunkId id);
// `size` bytes after the sub-chunk header at `chunk_start` + `offset`; a different id or
// size in that header is only logged.
StreamResult<std::span<const std::uint8_t>> read_subchunk_checked(ByteStream& s, std::uint64_t chunk_start,
                                                                  std::uint32_t offset, std::uint32_t size,
                                                                  std::string_view name);

}  // namespace qel_adt
