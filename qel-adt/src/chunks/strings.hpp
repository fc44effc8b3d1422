// Texts stored in ADT files: chunk names and the zero-terminated name lists of MTEX,
// MMDX and MWMO, decoded leniently (invalid UTF-8 becomes U+FFFD, never an error).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_stream.hpp"

namespace qel_adt {

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Zero-terminated names up to the end of the stream; empty names are dropped and a last
// name without its zero byte is kept.
StreamResult<std::vector<std::string>> read_string_list(ByteStream& s);

}  // namespace qel_adt
