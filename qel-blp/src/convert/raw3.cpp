// Uncompressed levels: each stored 0xAARRGGBB value becomes R, G, B, A.
#include "convert/convert.hpp"

namespace qel_blp::convert {

// Reads only the stored levels; the result does not depend on the palette in the content.
Result raw3_to_image(const BlpHeader& header, const Raw3Content& content, std::uint32_t level) {
    if (level >= content.images.size())
        return tl::unexpected(no_image_at(level));
    const auto& image = content.images[level];
    std::uint32_t width = header.level_width(level);
    std::uint32_t height = header.level_height(level);
    // The product is taken in 64 bits so that large header sizes cannot wrap into a false match.
    // After this check the stored data sizes the output, not the header alone.
    if (image.size() != std::uint64_t{width} * height) {
        return tl::unexpected(
            BlpConvertError{BlpConvertError::PixelCountMismatch{level, width, height, image.size()}});
    }
    DecodedImage result{width, height, PixelLayout::Rgba8, Bytes(image.size() * 4)};
    for (std::size_t i = 0; i < image.size(); ++i) {
        std::uint32_t v = image[i];
        // For example, 0x80112233 is written as 0x11, 0x22, 0x33, 0x80.
        result.pixels[i * 4 + 0] = static_cast<std::uint8_t>(v >> 16);
        result.pixels[i * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
        result.pixels[i * 4 + 2] = static_cast<std::uint8_t>(v);
        result.pixels[i * 4 + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    return result;
}

}  // namespace qel_blp::convert
