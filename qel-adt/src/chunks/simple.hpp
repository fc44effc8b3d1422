// The small tile-level chunks of a root file: header, chunk index, flight bounds,
// texture amplifier, texture height parameters and the name-offset lists.
#pragma once

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

StreamResult<MhdrChunk> read_mhdr(ByteStream& s);
StreamResult<McinEntry> read_mcin_entry(ByteStream& s);
// Exactly 256 entries.
StreamResult<McinChunk> read_mcin(ByteStream& s);
StreamResult<MfboChunk> read_mfbo(ByteStream& s);
StreamResult<MampChunk> read_mamp(ByteStream& s);
StreamResult<TextureHeightParams> read_texture_height_params(ByteStream& s);
// TextureHeightParams records up to the end; a shorter remainder is dropped.
StreamResult<std::vector<TextureHeightParams>> read_texture_params_list(ByteStream& s);
// u32 values up to the end; a remainder of 1 to 3 bytes is dropped.
StreamResult<MmidChunk> read_mmid(ByteStream& s);
StreamResult<MwidChunk> read_mwid(ByteStream& s);
StreamResult<std::vector<std::uint32_t>> read_u32_list(ByteStream& s);

}  // namespace qel_adt
