// JPEG content: one JPEG header shared by all levels, then one JPEG body per level.
#pragma once

#include <qel_blp/blp.hpp>

namespace qel_blp::parser {

// Header sizes above this trip some tools; kept as a warning only.
inline constexpr std::uint32_t MAX_JPEG_HEADER_SIZE = 624;

tl::expected<BlpContent, BlpParseError> parse_jpeg_content(const BlpHeader& header,
                                                           std::span<const Bytes> external, ByteView file,
                                                           ByteView content);

}  // namespace qel_blp::parser
