// Conversion of one stored level into 8-bit pixels, one function per content kind.
#pragma once

#include <qel_blp/blp.hpp>

namespace qel_blp::convert {

using Result = tl::expected<DecodedImage, BlpConvertError>;

Result raw1_to_image(const BlpHeader& header, const Raw1Content& content, std::uint32_t level);
Result raw3_to_image(const BlpHeader& header, const Raw3Content& content, std::uint32_t level);
Result dxtn_to_image(const BlpHeader& header, const DxtnContent& content, std::uint32_t level);
Result jpeg_to_image(const JpegContent& content, std::uint32_t level);

// Decodes a complete JPEG stream into RGBA within MAX_DECODED_BYTES; exposed for the
// benchmark's baseline and the tests.
tl::expected<DecodedImage, std::string> decode_jpeg(ByteView stream);

inline BlpConvertError no_image_at(std::uint32_t level) {
    return BlpConvertError{BlpConvertError::NoImageAtLevel{level}};
}

}  // namespace qel_blp::convert
