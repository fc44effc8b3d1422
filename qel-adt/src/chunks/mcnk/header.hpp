// The 128-byte header of a map chunk (MCNK), read with its sanity limits.
#pragma once

#include <cstdint>

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

inline constexpr std::uint64_t MCNK_HEADER_SIZE = 128;

StreamResult<McnkFlags> read_mcnk_flags(ByteStream& s);
// Reads 128 bytes at the position, whatever the chunk's size says.
StreamResult<McnkHeader> read_mcnk_header(ByteStream& s);

}  // namespace qel_adt
