// libFuzzer target for the BLP reader: any bytes must parse to a value or a typed error,
// and every stored level must convert or fail cleanly.
#include <cstddef>
#include <cstdint>

#include <qel_blp/blp.hpp>

#include "support/quiet_logs.hpp"

namespace {

// Levels above this many pixels are skipped: the size limit has its own tests, and
// decoding hundreds of megabytes per input would slow the search to a crawl.
constexpr std::uint64_t MAX_FUZZ_PIXELS = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logs();

    auto image = qel_blp::load_blp(qel_blp::ByteView(data, size));
    if (!image) {
        (void)qel_blp::to_string(image.error());
        return 0;
    }
    bool jpeg = std::holds_alternative<qel_blp::JpegContent>(image->content);
    std::uint32_t count = qel_blp::blp_image_count(*image);
    for (std::uint32_t level = 0; level <= count; ++level) {  // one past the end on purpose
        std::uint64_t pixels =
            std::uint64_t{image->header.level_width(level)} * image->header.level_height(level);
        if (!jpeg && pixels > MAX_FUZZ_PIXELS)
            continue;
        auto converted = qel_blp::blp_to_image(*image, level);
        if (converted) {
            (void)qel_blp::to_rgba8(std::move(*converted));
        } else {
            (void)qel_blp::to_string(converted.error());
        }
    }
    return 0;
}
