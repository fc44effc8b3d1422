/*
 * Rebuilds the complete JPEG stream of one level by joining the shared header, less its last two
 * bytes, to that level's body. A 12-byte header block and a 100-byte body give 110 bytes. A header
 * block shorter than two bytes contributes nothing.
 */
#include "types/jpeg.hpp"

#include "log.hpp"

namespace qel_blp::types {

namespace {

spdlog::logger& log() {
    static const auto logger = detail::make_logger("qel_blp::types::jpeg");
    return *logger;
}

}  // namespace

std::optional<Bytes> jpeg_mipmap_bytes(const JpegContent& content, std::uint32_t level) {
    if (level >= content.images.size()) {
        return std::nullopt;
    }
    // The stored block carries two unused bytes after the header proper.
    std::size_t header_size = content.header.size() >= 2 ? content.header.size() - 2 : 0;
    const Bytes& body = content.images[level];
    log().trace("Getting JPEG with header size {} and body size {}", header_size, body.size());
    Bytes stream;
    // Reserving the full length first lets both appends run without a reallocation.
    stream.reserve(header_size + body.size());
    stream.insert(stream.end(), content.header.begin(),
                  content.header.begin() + static_cast<std::ptrdiff_t>(header_size));
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

}  // namespace qel_blp::types
