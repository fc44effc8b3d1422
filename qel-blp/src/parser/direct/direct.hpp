// Direct content: the 256-colour palette, then palettized (Raw1), uncompressed (Raw3) or
// DXT levels. The parser copies each level's bytes; conversion decodes them.
#pragma once

#include <qel_blp/blp.hpp>

namespace qel_blp::parser {

tl::expected<BlpContent, BlpParseError> parse_direct_content(const BlpHeader& header,
                                                             std::span<const Bytes> external, ByteView file,
                                                             ByteView content);

// Raw1 levels (BLP1 and BLP2 from the file, BLP0 from the external buffers).
tl::expected<std::vector<Raw1Level>, BlpParseError> parse_raw1_mipmaps(const BlpHeader& header,
                                                                       ByteView file);
tl::expected<std::vector<Raw1Level>, BlpParseError> parse_raw1_external(const BlpHeader& header,
                                                                        std::span<const Bytes> external);

// BLP2-only kinds.
tl::expected<std::vector<std::vector<std::uint32_t>>, BlpParseError> parse_raw3_mipmaps(
    const BlpHeader& header, ByteView file);
tl::expected<std::vector<DxtnLevel>, BlpParseError> parse_dxtn_mipmaps(const BlpHeader& header,
                                                                       DxtnFormat format, ByteView file);

}  // namespace qel_blp::parser
