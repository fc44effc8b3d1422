// DXT1/3/5 levels through libsquish. Missing trailing blocks decode as all-zero blocks.
// The level's size comes from the header alone, so it is checked against
// MAX_DECODED_BYTES before anything is allocated.
#include <squish.h>

#include "convert/convert.hpp"

namespace qel_blp::convert {

namespace {

int squish_flags(DxtnFormat format) {
    switch (format) {
        case DxtnFormat::Dxt1: return squish::kDxt1;
        case DxtnFormat::Dxt3: return squish::kDxt3;
        case DxtnFormat::Dxt5: return squish::kDxt5;
    }
    return squish::kDxt1;
}

}  // namespace

Result dxtn_to_image(const BlpHeader& header, const DxtnContent& content, std::uint32_t level) {
    if (level >= content.images.size()) return tl::unexpected(no_image_at(level));
    const Bytes& stored = content.images[level].blocks;
    std::uint32_t width = header.level_width(level);
    std::uint32_t height = header.level_height(level);
    std::uint64_t pixels = std::uint64_t{width} * height;  // w, h < 2^32: no overflow
    if (pixels > MAX_DECODED_BYTES / 4) {
        return tl::unexpected(BlpConvertError{BlpConvertError::TooLarge{level, width, height}});
    }
    // Only level 0 can be 0 wide or high; the decompressor must not see it. The empty
    // image is refused by the texture loader, which knows what an empty texture means.
    if (width == 0 || height == 0) {
        return DecodedImage{width, height, PixelLayout::Rgba8, {}};
    }

    std::size_t block_size = content.format == DxtnFormat::Dxt1 ? 8 : 16;
    std::size_t expected = ((width + std::size_t{3}) / 4) * ((height + std::size_t{3}) / 4) * block_size;
    const std::uint8_t* blocks = stored.data();
    Bytes padded;
    if (stored.size() < expected) {
        padded.assign(expected, 0);
        std::copy(stored.begin(), stored.end(), padded.begin());
        blocks = padded.data();
    }
    DecodedImage result{width, height, PixelLayout::Rgba8, Bytes(static_cast<std::size_t>(pixels) * 4)};
    // Pixels of blocks overhanging the right or bottom edge are dropped by libsquish.
    squish::DecompressImage(result.pixels.data(), static_cast<int>(width), static_cast<int>(height),
                            blocks, squish_flags(content.format));
    return result;
}

}  // namespace qel_blp::convert
