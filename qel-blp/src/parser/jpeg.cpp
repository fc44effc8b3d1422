/*
 * Splits JPEG content into the shared header block and one body per level, without decoding
 * anything. The header length and block are read from the start of the content section; the kind
 * of mipmap locator then decides whether the bodies are cut from the file or taken from the
 * external buffers. File ranges are looked up in the whole file, which is why it is passed along
 * with the content. Everything is copied, so the result does not refer to the input bytes, and the
 * first failure discards what was gathered.
 */
#include "parser/jpeg.hpp"

#include "log.hpp"
#include "parser/bounds.hpp"
#include "parser/header.hpp"
#include "parser/reader.hpp"

namespace qel_blp::parser {

namespace {

spdlog::logger& log() {
    static const auto logger = detail::make_logger("qel_blp::parser::jpeg");
    return *logger;
}

// Needs a header whose locator holds the internal tables, as std::get throws otherwise.
// considered_levels keeps `level` within both tables.
tl::expected<std::vector<Bytes>, BlpParseError> parse_internal_bodies(const BlpHeader& header,
                                                                      ByteView file) {
    const auto& tables = std::get<InternalMipmaps>(header.mipmap_locator);
    std::uint32_t end = considered_levels(header);
    std::vector<Bytes> bodies;
    // Every considered level is taken, empty bodies included.
    for (std::uint32_t level = 0; level < end; ++level) {
        auto slice =
            check_mipmap_bounds(file, file.size(), tables.offsets[level], tables.sizes[level], level);
        if (!slice)
            return tl::unexpected(slice.error());
        bodies.emplace_back(slice->begin(), slice->end());
    }
    return bodies;
}

// Level 0 is required, and with mipmaps so is each level up to and including the count. A 256x256
// image has a count of 8 and needs nine buffers; with only eight it fails naming level 8. Surplus
// buffers are ignored.
tl::expected<std::vector<Bytes>, BlpParseError> parse_external_bodies(const BlpHeader& header,
                                                                      std::span<const Bytes> external) {
    if (external.empty()) {
        return tl::unexpected(BlpParseError{BlpParseError::NoBlp0Mipmap{0}});
    }
    std::vector<Bytes> bodies{external[0]};
    if (header.has_mipmaps()) {
        std::uint32_t count = blp_mipmap_count(header);
        for (std::uint32_t level = 1; level <= count; ++level) {
            log().trace("Parsing mipmap level {}/{}", level, count);
            if (level >= external.size()) {
                return tl::unexpected(BlpParseError{BlpParseError::NoBlp0Mipmap{level}});
            }
            bodies.push_back(external[level]);
        }
    }
    return bodies;
}

}  // namespace

tl::expected<BlpContent, BlpParseError> parse_jpeg_content(const BlpHeader& header,
                                                           std::span<const Bytes> external, ByteView file,
                                                           ByteView content) {
    Reader reader(content);
    // The stored size leaves out two bytes that follow the header, so a size of 10 uses 4 + 12 =
    // 16 bytes of the content.
    auto header_size = reader.u32();
    if (!header_size)
        return tl::unexpected(header_size.error());
    if (*header_size > MAX_JPEG_HEADER_SIZE) {
        log().warn("JPEG header size {} is greater than {}, that might cause crashes of some tools.",
                   *header_size, MAX_JPEG_HEADER_SIZE);
    }
    // In 64 bits, so a size of 0xFFFFFFFF cannot wrap to a small length.
    auto header_block = reader.take(std::uint64_t{*header_size} + 2);
    if (!header_block)
        return tl::unexpected(header_block.error());

    auto bodies = std::holds_alternative<ExternalMipmaps>(header.mipmap_locator)
                      ? parse_external_bodies(header, external)
                      : parse_internal_bodies(header, file);
    if (!bodies)
        return tl::unexpected(bodies.error());
    // The two extra bytes stay in the stored header; jpeg_mipmap_bytes relies on them being there
    // and cuts them off.
    return BlpContent{JpegContent{Bytes(header_block->begin(), header_block->end()), std::move(*bodies)}};
}

}  // namespace qel_blp::parser
