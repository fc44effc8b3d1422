// Palettized levels: colour from the palette (never its alpha byte), alpha from the
// level's packed 0/1/4/8-bit values.
#include "convert/convert.hpp"

namespace qel_blp::convert {

namespace {

// Takes the colour from the low 24 bits and writes only out[0] to out[2]: 0xFF102030 gives 0x10,
// 0x20, 0x30. The top byte is dropped, and a fourth output byte, if there is one, is left to the
// caller.
void put_colour(std::uint8_t* out, std::uint32_t colour) {
    out[0] = static_cast<std::uint8_t>(colour >> 16);
    out[1] = static_cast<std::uint8_t>(colour >> 8);
    out[2] = static_cast<std::uint8_t>(colour);
}

// Does no range check; raw1_to_image has already verified that the packed alpha covers every
// pixel. Bits 0 must not reach here, since the default case would index as for 8 bits.
std::uint8_t alpha_of(const Bytes& alpha, std::uint32_t bits, std::size_t pixel) {
    switch (bits) {
        // Lowest bit first: pixel 10 is bit 2 of byte 1.
        case 1: return (alpha[pixel / 8] >> (pixel % 8)) & 1 ? 255 : 0;
        case 4: {
            std::uint8_t packed = alpha[pixel / 2];
            std::uint8_t nibble = pixel % 2 == 0 ? packed & 0x0F : packed >> 4;
            // Multiplying by 17 stretches 0..15 over 0..255 exactly: 0x8 becomes 136 and 0xF
            // becomes 255.
            return static_cast<std::uint8_t>(nibble * 17);
        }
        default: return alpha[pixel];
    }
}

}  // namespace

Result raw1_to_image(const BlpHeader& header, const Raw1Content& content, std::uint32_t level) {
    if (level >= content.images.size())
        return tl::unexpected(no_image_at(level));
    const Raw1Level& image = content.images[level];
    std::uint32_t width = header.level_width(level);
    std::uint32_t height = header.level_height(level);
    std::uint64_t pixels = std::uint64_t{width} * height;

    // With exactly 256 entries, a byte index cannot run past the palette in the loop below.
    if (content.palette.size() != 256) {
        return tl::unexpected(BlpConvertError{BlpConvertError::PaletteLength{content.palette.size()}});
    }
    if (image.indexes.size() != pixels) {
        return tl::unexpected(
            BlpConvertError{BlpConvertError::PixelCountMismatch{level, width, height, image.indexes.size()}});
    }
    std::uint32_t bits = header.alpha_bits();
    std::uint64_t alpha_count = image.alpha.size();
    switch (bits) {
        case 0: alpha_count = pixels; break;
        case 1: alpha_count = image.alpha.size() * 8; break;
        case 4: alpha_count = image.alpha.size() * 2; break;
        case 8: break;
        default: return tl::unexpected(BlpConvertError{BlpConvertError::InvalidAlphaBits{bits}});
    }
    // The count is in pixels, not bytes. Packed depths may have spare bits at the end: 10 pixels
    // at 1 bit take 2 bytes, which count as 16. At 8 bits the match must be exact.
    if (bits == 8 ? alpha_count != pixels : alpha_count < pixels) {
        return tl::unexpected(
            BlpConvertError{BlpConvertError::AlphaCountMismatch{level, width, height, alpha_count}});
    }

    // From here `pixels` equals the stored index count, so the output is sized by data.
    DecodedImage result{width, height, bits == 0 ? PixelLayout::Rgb8 : PixelLayout::Rgba8, {}};
    std::size_t channels = bits == 0 ? 3 : 4;
    result.pixels.resize(static_cast<std::size_t>(pixels) * channels);
    for (std::size_t j = 0; j < pixels; ++j) {
        std::uint8_t* out = result.pixels.data() + j * channels;
        put_colour(out, content.palette[image.indexes[j]]);
        if (bits != 0) {
            out[3] = alpha_of(image.alpha, bits, j);
        }
    }
    return result;
}

}  // namespace qel_blp::convert
