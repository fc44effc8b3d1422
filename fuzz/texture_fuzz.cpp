// Fuzz target for the game's texture loader on bytes in hand: any input must give an
// image with a proper mip chain or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <qel_blp/blp.hpp>

#include "data/texture/texture.hpp"
#include "support/quiet_logs.hpp"

namespace {

// Textures above this many pixels only get the size check: the limits have their own
// tests, and decoding hundreds of megabytes per input would slow the search to a crawl.
constexpr std::uint64_t MAX_FUZZ_PIXELS = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logs();

    std::span<const std::uint8_t> bytes(data, size);
    auto blp = qel_blp::load_blp(bytes);
    if (blp) {
        const auto& header = blp->header;
        bool jpeg = std::holds_alternative<qel_blp::JpegContent>(blp->content);
        if (!jpeg && std::uint64_t{header.width} * header.height > MAX_FUZZ_PIXELS) {
            (void)texture::check_texture_size("fuzz.blp", header.width, header.height,
                                              qel_blp::blp_image_count(*blp));
            return 0;
        }
    }
    auto image = texture::image_from_blp_bytes("fuzz.blp", bytes);
    if (!image) {
        return 0;
    }
    std::size_t expected = 0;
    for (std::uint32_t level = 0; level < image->mip_level_count; ++level) {
        expected += engine::Image::level_size(image->width, image->height, level);
    }
    if (image->mip_level_count == 0 || image->data.size() != expected) {
        std::abort();  // the data does not match the chain the image announces
    }
    return 0;
}
