// Dispatch of a level's conversion by content kind, the RGB-to-RGBA step and the
// conversion error texts (their wording, spelling included, is established output).
#include "convert/convert.hpp"

#include <fmt/format.h>

namespace qel_blp {

namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

tl::expected<DecodedImage, BlpConvertError> blp_to_image(const BlpImage& image, std::uint32_t level) {
    return std::visit(
        Overloaded{
            [&](const JpegContent& c) { return convert::jpeg_to_image(c, level); },
            [&](const Raw1Content& c) { return convert::raw1_to_image(image.header, c, level); },
            [&](const Raw3Content& c) { return convert::raw3_to_image(image.header, c, level); },
            [&](const DxtnContent& c) { return convert::dxtn_to_image(image.header, c, level); },
        },
        image.content);
}

DecodedImage to_rgba8(DecodedImage image) {
    if (image.layout == PixelLayout::Rgba8) {
        return image;
    }
    std::size_t pixels = image.pixels.size() / 3;
    Bytes rgba(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba[i * 4 + 0] = image.pixels[i * 3 + 0];
        rgba[i * 4 + 1] = image.pixels[i * 3 + 1];
        rgba[i * 4 + 2] = image.pixels[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    image.pixels = std::move(rgba);
    image.layout = PixelLayout::Rgba8;
    return image;
}

std::string to_string(const BlpConvertError& error) {
    using E = BlpConvertError;
    return std::visit(Overloaded{
                          [](const E::NoImageAtLevel& e) {
                              return fmt::format("There is no image in the BLP mipmaps level {}!", e.level);
                          },
                          [](const E::Decode& e) { return fmt::format("Convertation error: {}", e.message); },
                          [](const E::PixelCountMismatch& e) {
                              return fmt::format(
                                  "Header sizes for mipmap {} are {}x{}, but there are {} pixels "
                                  "actually in content.",
                                  e.level, e.width, e.height, e.count);
                          },
                          [](const E::AlphaCountMismatch& e) {
                              return fmt::format(
                                  "Header sizes for mipmap {} are {}x{}, but there are {} alpha "
                                  "values actually in content.",
                                  e.level, e.width, e.height, e.count);
                          },
                          [](const E::InvalidAlphaBits& e) {
                              return fmt::format(
                                  "There are invalid alpha bits for the Raw1 format. Got {}, "
                                  "expected: 0, 1, 4, 8.",
                                  e.alpha_bits);
                          },
                          [](const E::PaletteLength& e) {
                              return fmt::format("Color map length {}, 256 expected!", e.length);
                          },
                          [](const E::DxtDecompression&) {
                              return std::string("Failed to process bytes from DXT1 decomporession");
                          },
                          [](const E::TooLarge& e) {
                              return fmt::format(
                                  "Header sizes for mipmap {} are {}x{}, which is more than {} "
                                  "bytes of decoded pixels; refusing to decode it.",
                                  e.level, e.width, e.height, MAX_DECODED_BYTES);
                          },
                      },
                      error.value);
}

}  // namespace qel_blp
