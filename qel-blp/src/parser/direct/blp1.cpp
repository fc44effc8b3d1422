// Palettized (Raw1) levels: index bytes, then packed alpha. Used by BLP0, BLP1 and BLP2.
#include <limits>

#include "parser/bounds.hpp"
#include "parser/direct/direct.hpp"
#include "parser/header.hpp"
#include "parser/reader.hpp"

namespace qel_blp::parser {

namespace {

// Cuts one level's bytes into indexes and alpha; bytes beyond both are ignored.
tl::expected<Raw1Level, BlpParseError> cut_raw1_level(const BlpHeader& header, ByteView slice,
                                                      std::uint32_t level) {
    // Alpha bits are packed across the whole level, without padding at row ends. A 5x3 level with
    // 1-bit alpha has 15 index bytes and (15 + 7) / 8 = 2 alpha bytes.
    std::uint64_t pixels = std::uint64_t{header.level_width(level)} * header.level_height(level);
    if (slice.size() < pixels) {
        return tl::unexpected(unexpected_eof());
    }
    // pixels now fits in the slice, so the product below cannot overflow.
    std::uint64_t alpha_bytes = (pixels * header.alpha_bits() + 7) / 8;
    // The subtraction cannot wrap, because the check above ensures at least `pixels` bytes.
    if (slice.size() - pixels < alpha_bytes) {
        return tl::unexpected(unexpected_eof());
    }
    // Both parts are copied, so the level does not depend on the file buffer staying alive.
    Raw1Level result;
    result.indexes.assign(slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(pixels));
    result.alpha.assign(slice.begin() + static_cast<std::ptrdiff_t>(pixels),
                        slice.begin() + static_cast<std::ptrdiff_t>(pixels + alpha_bytes));
    return result;
}

tl::expected<Raw1Level, BlpParseError> parse_raw1_mipmap(const BlpHeader& header,
                                                         const InternalMipmaps& tables, ByteView file,
                                                         std::uint32_t level) {
    auto slice = check_mipmap_bounds(file, file.size(), tables.offsets[level], tables.sizes[level], level);
    if (!slice)
        return tl::unexpected(slice.error());
    return cut_raw1_level(header, *slice, level);
}

}  // namespace

// The header must hold InternalMipmaps; std::get throws otherwise. parse_direct_content tests the
// locator before calling.
tl::expected<std::vector<Raw1Level>, BlpParseError> parse_raw1_mipmaps(const BlpHeader& header,
                                                                       ByteView file) {
    const auto& tables = std::get<InternalMipmaps>(header.mipmap_locator);
    std::vector<Raw1Level> levels;
    std::uint32_t end = considered_levels(header);
    for (std::uint32_t level = 0; level < end; ++level) {
        // A zero size ends the chain quietly.
        if (level > 0 && tables.sizes[level] == 0)
            break;
        // Level 0 gets here even with size 0, and then fails as end of data if the header gives it
        // any pixels. One bad level fails the whole call, and the levels already read are
        // discarded.
        auto parsed = parse_raw1_mipmap(header, tables, file, level);
        if (!parsed)
            return tl::unexpected(parsed.error());
        levels.push_back(std::move(*parsed));
    }
    return levels;
}

// Takes each level from its own buffer, so neither offsets nor bounds checks are involved. Unlike
// the internal case, an empty buffer does not end the chain: every considered level needs a
// buffer, and one that is too short is an error.
tl::expected<std::vector<Raw1Level>, BlpParseError> parse_raw1_external(const BlpHeader& header,
                                                                        std::span<const Bytes> external) {
    std::vector<Raw1Level> levels;
    std::uint32_t end = considered_levels(header);
    for (std::uint32_t level = 0; level < end; ++level) {
        // With two buffers and three considered levels, this reports level 2 as missing.
        if (level >= external.size()) {
            return tl::unexpected(BlpParseError{BlpParseError::NoBlp0Mipmap{level}});
        }
        auto parsed = cut_raw1_level(header, external[level], level);
        if (!parsed)
            return tl::unexpected(parsed.error());
        levels.push_back(std::move(*parsed));
    }
    return levels;
}

}  // namespace qel_blp::parser
