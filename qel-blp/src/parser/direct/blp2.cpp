// BLP2-only direct kinds: uncompressed 32-bit levels and DXT1/3/5 block levels.
#include <algorithm>
#include <limits>
#include <utility>

#include "log.hpp"
#include "parser/bounds.hpp"
#include "parser/direct/direct.hpp"
#include "parser/header.hpp"
#include "parser/reader.hpp"

namespace qel_blp::parser {

namespace {

// Also handed to check_mipmap_bounds for DXT levels, so their bounds errors appear under this
// module's name. Raw3 levels use the bounds logger instead.
spdlog::logger& log() {
    static const auto logger = detail::make_logger("qel_blp::parser::direct::blp2");
    return *logger;
}

const char* format_name(DxtnFormat format) {
    switch (format) {
        case DxtnFormat::Dxt1: return "Dxt1";
        case DxtnFormat::Dxt3: return "Dxt3";
        case DxtnFormat::Dxt5: return "Dxt5";
    }
    return "Dxt1";
}

// Reads width * height 32-bit values from the start of the level's slice. Surplus bytes are
// ignored; a short slice is an error, unlike for DXT levels.
tl::expected<std::vector<std::uint32_t>, BlpParseError> parse_raw3_mipmap(const BlpHeader& header,
                                                                          const InternalMipmaps& tables,
                                                                          ByteView file,
                                                                          std::uint32_t level) {
    log().trace("Expecting size of image: {}", tables.sizes[level]);
    auto slice = check_mipmap_bounds(file, file.size(), tables.offsets[level], tables.sizes[level], level);
    if (!slice)
        return tl::unexpected(slice.error());
    log().trace("We have {} bytes", slice->size());
    std::uint32_t width = header.level_width(level);
    std::uint32_t height = header.level_height(level);
    std::uint64_t pixels = std::uint64_t{width} * height;
    // This trace runs before the size check, so the byte count may still exceed 64 bits. The
    // comparison is made in 128 bits and the maximum is printed instead of a wrapped value.
    log().trace("For mipmap size ({}, {}) we should fetch {} bytes", width, height,
                static_cast<unsigned __int128>(pixels) * 4 > std::numeric_limits<std::uint64_t>::max()
                    ? std::numeric_limits<std::uint64_t>::max()
                    : pixels * 4);
    // Checked against the slice before allocating: the header alone never sizes a buffer.
    if (pixels > slice->size() / 4) {
        return tl::unexpected(unexpected_eof());
    }
    std::vector<std::uint32_t> result(static_cast<std::size_t>(pixels));
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = load_u32(slice->data() + i * 4);
    }
    return result;
}

// Keeps as many whole blocks as the level needs and the data offers. Short data is logged but
// accepted, and dxtn_to_image later fills the gap with zero bytes.
tl::expected<DxtnLevel, BlpParseError> parse_dxtn_mipmap(const BlpHeader& header,
                                                         const InternalMipmaps& tables, DxtnFormat format,
                                                         ByteView file, std::uint32_t level) {
    auto slice =
        check_mipmap_bounds(file, file.size(), tables.offsets[level], tables.sizes[level], level, log());
    if (!slice)
        return tl::unexpected(slice.error());
    std::uint64_t size = slice->size();
    // Partial blocks at the edges count as whole ones: 5x3 pixels take 2 * 1 blocks, 16 bytes in
    // Dxt1 and 32 in the others. Widening to 64 bits first keeps the + 3 from wrapping.
    std::uint64_t blocks = ((std::uint64_t{header.level_width(level)} + 3) / 4) *
                           ((std::uint64_t{header.level_height(level)} + 3) / 4);
    std::uint64_t block_size = format == DxtnFormat::Dxt1 ? 8 : 16;
    // Saturates instead of wrapping for absurd header sizes; the data is short then anyway.
    std::uint64_t expected = blocks > std::numeric_limits<std::uint64_t>::max() / block_size
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : blocks * block_size;
    log().trace("Dxtn blocks count: {}", blocks);
    log().trace("Dxtn format: {}, block size: {}", format_name(format), block_size);
    log().trace("Left size: {}, expected size: {}", size, expected);
    // If a Dxt1 level should have 32 bytes but only 20 are there, 20 / 8 = 2 blocks are kept and
    // the last 4 bytes dropped. This also brings a saturated `expected` back within the slice,
    // which the copy below relies on.
    if (size < expected) {
        log().warn("Data is smaller than expected! Trying to read only whole number of blocks");
        blocks = size / block_size;
        log().warn("Reading {} blocks", blocks);
        expected = blocks * block_size;
    }
    DxtnLevel result;
    result.blocks.assign(slice->begin(), slice->begin() + static_cast<std::ptrdiff_t>(expected));
    return result;
}

}  // namespace

// Like the other internal-level parsers, this needs a header whose locator holds InternalMipmaps.
tl::expected<std::vector<std::vector<std::uint32_t>>, BlpParseError> parse_raw3_mipmaps(
    const BlpHeader& header, ByteView file) {
    const auto& tables = std::get<InternalMipmaps>(header.mipmap_locator);
    log().trace("Mipmaps count: {}", blp_mipmap_count(header));
    std::vector<std::vector<std::uint32_t>> levels;
    std::uint32_t end = considered_levels(header);
    for (std::uint32_t level = 0; level < end; ++level) {
        // Level 0 is exempt, so a zero size there is judged by parse_raw3_mipmap rather than
        // giving an empty list.
        if (level > 0 && tables.sizes[level] == 0) {
            log().trace("Size of mipmap {} is 0 bytes, I stop reading of images", level);
            break;
        }
        auto parsed = parse_raw3_mipmap(header, tables, file, level);
        if (!parsed)
            return tl::unexpected(parsed.error());
        levels.push_back(std::move(*parsed));
    }
    return levels;
}

tl::expected<std::vector<DxtnLevel>, BlpParseError> parse_dxtn_mipmaps(const BlpHeader& header,
                                                                       DxtnFormat format, ByteView file) {
    const auto& tables = std::get<InternalMipmaps>(header.mipmap_locator);
    // Tested first so that the header description is only built when it will be logged.
    if (log().should_log(spdlog::level::trace)) {
        log().trace("{}", describe(header));
    }
    std::vector<DxtnLevel> levels;
    // Without mipmaps only level 0 is read.
    std::uint32_t end = 1;
    if (header.has_mipmaps()) {
        log().trace("Mipmaps count: {}", blp_mipmap_count(header));
        end = considered_levels(header);
    }
    // Every considered level is taken, empty ones included.
    for (std::uint32_t level = 0; level < end; ++level) {
        // A level of size 0 becomes an entry with no blocks, which keeps list positions equal to
        // level numbers. Its offset must still lie inside the file, or the whole call fails.
        auto parsed = parse_dxtn_mipmap(header, tables, format, file, level);
        if (!parsed)
            return tl::unexpected(parsed.error());
        levels.push_back(std::move(*parsed));
    }
    return levels;
}

}  // namespace qel_blp::parser
