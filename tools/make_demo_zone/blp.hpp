// BLP texture writing: an RGBA picture, its mip chain, and the BLP kinds the game reads
// (DXT1, DXT3 and DXT5 through libsquish, palettized, uncompressed, and JPEG through
// libjpeg-turbo).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bytes.hpp"

namespace demo {

// An 8-bit RGBA picture, rows from the top-left.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A picture drawn by calling `pixel` with each pixel's column and row.
Image draw(std::uint32_t width, std::uint32_t height,
           const std::function<Rgba(std::uint32_t, std::uint32_t)>& pixel);

enum class BlpKind : std::uint8_t {
    Dxt1,  // BLP2, no alpha
    Dxt3,  // BLP2, explicit 4-bit alpha
    Dxt5,  // BLP2, interpolated alpha
    Palettized,  // BLP2, 256 colours and 8-bit alpha
    Uncompressed,  // BLP2, 32-bit pixels
    PalettizedOld,  // BLP1, 256 colours, no alpha
    Jpeg,  // BLP1, one shared JPEG header and one body per level
};

// The levels a BLP file stores for a picture of this size: down to 1 x 1, at most 16.
constexpr std::uint32_t blp_level_count(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    while ((width >> levels) > 0 || (height >> levels) > 0)
        ++levels;
    return levels < 16 ? levels : 16;
}

// A whole BLP file holding `picture` and its full mip chain.
Bytes encode_blp(const Image& picture, BlpKind kind);

}  // namespace demo
