// Header parse. Odd content and BLP0/BLP1 alpha-bit values are corrected with a warning,
// because files in the wild carry them; an unknown BLP2 compression or alpha type fails.
#include "parser/header.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log.hpp"
#include "parser/reader.hpp"

namespace qel_blp {

namespace {

// The logger is created on the first call and kept, so nothing depends on the order in which
// static objects are initialised.
spdlog::logger& log() {
    static const auto logger = detail::make_logger("qel_blp::parser::header");
    return *logger;
}

// True when the bytes form valid UTF-8 (the magic is shown as text only then).
bool is_utf8(ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and has to exist. A lead byte 0xC3 at index
        // 3 of a four-byte magic needs index 4, so the check fails before anything is read past
        // the end.
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds its low six bits: C3 A9 starts with 3 and becomes 3 * 64
            // + 41 = 233, or U+00E9.
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        // Indexed by `extra`. Slot 0 is only a filler, since single-byte characters have already
        // moved on to the next turn of the loop.
        static constexpr std::uint32_t MIN_FOR_LENGTH[] = {0, 0x80, 0x800, 0x10000};
        // Rejects characters written longer than necessary, values above the Unicode range and
        // surrogates. C0 80, for example, decodes to 0, which is below the two-byte minimum of
        // 0x80.
        if (code < MIN_FOR_LENGTH[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Bytes that are not text are listed as decimal numbers, so FF D8 FF E0 shows as "[255, 216, 255,
// 224]" and the error message itself stays valid UTF-8.
std::string magic_text(ByteView magic) {
    if (is_utf8(magic)) {
        return std::string(magic.begin(), magic.end());
    }
    return fmt::format("[{}]", fmt::join(magic, ", "));
}

// Shorthand that puts one of the error alternatives into the BlpParseError that the results carry.
BlpParseError error(auto value) { return BlpParseError{std::move(value)}; }

// Fewer than four bytes fail as an unexpected end of file; UnexpectedMagic is kept for four bytes
// that match no version. The comparison is case-sensitive.
tl::expected<BlpVersion, BlpParseError> parse_magic(parser::Reader& reader) {
    auto magic = reader.take(4);
    if (!magic) {
        return tl::unexpected(magic.error());
    }
    // The length is given explicitly because the bytes in the file have no terminating zero.
    std::string_view text(reinterpret_cast<const char*>(magic->data()), 4);
    if (text == "BLP0")
        return BlpVersion::Blp0;
    if (text == "BLP1")
        return BlpVersion::Blp1;
    if (text == "BLP2")
        return BlpVersion::Blp2;
    return tl::unexpected(error(BlpParseError::UnexpectedMagic{magic_text(*magic)}));
}

// Only 1 selects direct content. 0 is JPEG without comment, and another value such as 7 is also
// read as JPEG but leaves a warning.
BlpContentTag content_tag(std::uint32_t value) {
    if (value == 1)
        return BlpContentTag::Direct;
    if (value != 0) {
        log().warn("Unexpected value for content {}, defaulting to jpeg", value);
    }
    return BlpContentTag::Jpeg;
}

// The accepted depths depend on the content kind, so the content field must be read first: 4 is
// kept for direct content but becomes 0 for JPEG. BLP2 depths do not pass through here and stay as
// stored.
std::uint32_t checked_old_alpha_bits(BlpContentTag content, std::uint32_t value) {
    if (content == BlpContentTag::Direct) {
        if (value == 0 || value == 1 || value == 4 || value == 8)
            return value;
        log().warn(
            "For direct content detected non standard alpha bits value {} when 0, 1, 4 or 8 "
            "is expected, defaulting to 0",
            value);
        return 0;
    }
    if (value == 0 || value == 8)
        return value;
    log().warn(
        "For jpeg content detected non standard alpha bits value {} when 0 or 8 is "
        "expected, defaulting to 0",
        value);
    return 0;
}

// Reads four single-byte fields in their stored order: compression, alpha bits, alpha type, mipmap
// flag. The order of the reads is the file layout, so they cannot be rearranged.
tl::expected<Blp2Flags, BlpParseError> parse_blp2_flags(parser::Reader& reader) {
    using parser::context;
    Blp2Flags flags;
    auto compression = reader.u8().map_error(context("compression field"));
    if (!compression)
        return tl::unexpected(compression.error());
    // The stored numbers are mapped one by one, not cast: 2 is Dxtc and 3 is Raw3 here, while
    // describe lists its names by enumerator value with Raw3 ahead of Dxtc.
    switch (*compression) {
        case 0: flags.compression = BlpCompression::Jpeg; break;
        case 1: flags.compression = BlpCompression::Raw1; break;
        case 2: flags.compression = BlpCompression::Dxtc; break;
        case 3: flags.compression = BlpCompression::Raw3; break;
        default: return tl::unexpected(error(BlpParseError::UnsupportedCompression{*compression}));
    }
    auto alpha_bits = reader.u8().map_error(context("alpha_bits field"));
    if (!alpha_bits)
        return tl::unexpected(alpha_bits.error());
    flags.alpha_bits = *alpha_bits;
    auto alpha_type = reader.u8().map_error(context("alpha_type field"));
    if (!alpha_type)
        return tl::unexpected(alpha_type.error());
    // The accepted numbers are the values of the AlphaType enumerators themselves, as to_string
    // shows, so the cast is exact. A number outside this list fails instead of being corrected.
    switch (*alpha_type) {
        case 0:
        case 1:
        case 7:
        case 8: flags.alpha_type = static_cast<AlphaType>(*alpha_type); break;
        default: return tl::unexpected(error(BlpParseError::UnknownAlphaType{*alpha_type}));
    }
    auto has_mipmaps = reader.u8().map_error(context("has_mipmaps field"));
    if (!has_mipmaps)
        return tl::unexpected(has_mipmaps.error());
    flags.has_mipmaps = *has_mipmaps;
    return flags;
}

tl::expected<InternalMipmaps, BlpParseError> parse_mipmap_tables(parser::Reader& reader) {
    InternalMipmaps tables;
    // The file holds the whole table of offsets first and the whole table of sizes after it, not
    // pairs, so the order of this list matters.
    for (auto* table : {&tables.offsets, &tables.sizes}) {
        for (auto& value : *table) {
            auto read = reader.u32();
            if (!read)
                return tl::unexpected(read.error());
            value = *read;
        }
    }
    return tables;
}

// Fractions are cut off, so 300 gives 8 (log2 is about 8.23). A value of 4294967295 rounds up to
// 2^32 as a float and gives 32, where integer arithmetic would give 31.
std::uint32_t floor_log2(std::uint32_t value) {
    // Single precision on purpose: the level count of huge sizes follows the float value.
    float result = std::log2(static_cast<float>(value));
    if (!(result > 0.0f))
        return 0;  // 0 (minus infinity) and 1
    return static_cast<std::uint32_t>(result);
}

}  // namespace

// Any non-zero value counts as yes. One generic lambda serves both flag types because they use the
// same field name.
bool BlpHeader::has_mipmaps() const {
    return std::visit([](const auto& f) { return f.has_mipmaps != 0; }, flags);
}

// Converts the field of either flag type to one common return type, which std::visit requires.
std::uint32_t BlpHeader::alpha_bits() const {
    return std::visit([](const auto& f) { return std::uint32_t{f.alpha_bits}; }, flags);
}

// Level 0 returns the stored width even when it is 0; deeper levels never drop below 1, so a width
// of 5 goes 5, 2, 1, 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the
// separate answer from level 32 on.
std::uint32_t BlpHeader::level_width(std::uint32_t level) const {
    if (level == 0)
        return width;
    return level >= 32 ? 1 : std::max<std::uint32_t>(1, width >> level);
}

// Halves independently of the width, so a 256x4 image is 32x1 at level 3.
std::uint32_t BlpHeader::level_height(std::uint32_t level) const {
    if (level == 0)
        return height;
    return level >= 32 ? 1 : std::max<std::uint32_t>(1, height >> level);
}

// Counts the levels below the full-size one, following the longer side: 256x64 with mipmaps gives
// 8, meaning levels 0 to 8 exist. Callers that want the total have to add 1.
std::uint32_t blp_mipmap_count(const BlpHeader& header) {
    if (!header.has_mipmaps())
        return 0;
    return std::max(floor_log2(header.width), floor_log2(header.height));
}

// Reads the fields strictly in file order and stops at the first failure, labelled with the
// field's name. The bytes consumed must agree with header_size, because parse_blp uses that number
// to find where the content starts.
tl::expected<BlpHeader, BlpParseError> parse_blp_header(ByteView bytes) {
    using parser::context;
    parser::Reader reader(bytes);
    BlpHeader header;

    auto version = parse_magic(reader).map_error(context("version"));
    if (!version)
        return tl::unexpected(version.error());
    header.version = *version;

    auto content = reader.u32().map_error(context("content_field field"));
    if (!content)
        return tl::unexpected(content.error());
    header.content = content_tag(*content);

    // BLP2 stores its four flag bytes together ahead of the size. Older versions have only the
    // alpha bits here, so the two zeros in OldFlags are placeholders until the fields after the
    // height are read.
    if (header.version == BlpVersion::Blp2) {
        auto flags = parse_blp2_flags(reader);
        if (!flags)
            return tl::unexpected(flags.error());
        header.flags = *flags;
    } else {
        auto alpha_bits = reader.u32().map_error(context("alpha_bits field"));
        if (!alpha_bits)
            return tl::unexpected(alpha_bits.error());
        header.flags = OldFlags{checked_old_alpha_bits(header.content, *alpha_bits), 0, 0};
    }

    auto width = reader.u32().map_error(context("width field"));
    if (!width)
        return tl::unexpected(width.error());
    header.width = *width;
    auto height = reader.u32().map_error(context("height field"));
    if (!height)
        return tl::unexpected(height.error());
    header.height = *height;

    // Null for BLP2, which has no further fields between the height and the mipmap tables.
    if (auto* old = std::get_if<OldFlags>(&header.flags)) {
        auto extra = reader.u32().map_error(context("extra field"));
        if (!extra)
            return tl::unexpected(extra.error());
        old->extra = *extra;
        auto has_mipmaps = reader.u32().map_error(context("has_mipmaps field"));
        if (!has_mipmaps)
            return tl::unexpected(has_mipmaps.error());
        old->has_mipmaps = *has_mipmaps;
    }

    // A BLP0 header ends here without tables; its levels come from the external buffers.
    if (header.version == BlpVersion::Blp0) {
        header.mipmap_locator = ExternalMipmaps{};
    } else {
        auto tables = parse_mipmap_tables(reader).map_error(context("mipmap locator"));
        if (!tables)
            return tl::unexpected(tables.error());
        header.mipmap_locator = *tables;
    }
    return header;
}

std::string to_string(AlphaType alpha_type) {
    switch (alpha_type) {
        case AlphaType::None: return "None (0)";
        case AlphaType::OneBit: return "1-bit (1)";
        case AlphaType::Enhanced: return "Enhanced (7)";
        case AlphaType::EightBit: return "8-bit (8)";
    }
    // Reached only by a number cast to AlphaType that matches none of the enumerators.
    return fmt::format("Unknown ({})", static_cast<int>(alpha_type));
}

namespace parser {

// BLP0 has seven 4-byte fields, 28 bytes. BLP1 adds two tables of sixteen 4-byte entries, 28 + 128
// = 156. BLP2 packs its flags into 4 bytes and has no fields between height and tables, 20 + 128 =
// 148. A change to the fields parse_blp_header reads must be repeated here.
std::size_t header_size(BlpVersion version) {
    switch (version) {
        case BlpVersion::Blp0: return 28;
        case BlpVersion::Blp1: return 156;
        case BlpVersion::Blp2: return 148;
    }
    return 156;
}

// Adds the full-size level and caps the total at 16, which keeps level numbers inside the offset
// and size tables. 256x256 with mipmaps gives 9; 65536x65536 would give 17 and is cut to 16.
std::uint32_t considered_levels(const BlpHeader& header) {
    return std::min<std::uint32_t>(blp_mipmap_count(header) + 1, 16);
}

// The name arrays are indexed by enumerator value, so their order has to follow the enums. Doubled
// braces in the format strings print as single ones.
std::string describe(const BlpHeader& header) {
    static constexpr const char* VERSIONS[] = {"Blp0", "Blp1", "Blp2"};
    static constexpr const char* COMPRESSIONS[] = {"Jpeg", "Raw1", "Raw3", "Dxtc"};
    std::string flags = std::visit(
        [](const auto& f) -> std::string {
            // Must be decided at compile time: the lambda is instantiated for both flag types, and
            // each branch names fields that belong to its own type.
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, OldFlags>) {
                return fmt::format("Old {{ alpha_bits: {}, extra: {}, has_mipmaps: {} }}", f.alpha_bits,
                                   f.extra, f.has_mipmaps);
            } else {
                return fmt::format(
                    "Blp2 {{ compression: {}, alpha_bits: {}, alpha_type: {}, has_mipmaps: {} }}",
                    COMPRESSIONS[static_cast<int>(f.compression)], f.alpha_bits, to_string(f.alpha_type),
                    f.has_mipmaps);
            }
        },
        header.flags);
    std::string locator = std::visit(
        [](const auto& l) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(l)>, InternalMipmaps>) {
                return fmt::format("Internal {{ offsets: [{}], sizes: [{}] }}", fmt::join(l.offsets, ", "),
                                   fmt::join(l.sizes, ", "));
            } else {
                return "External";
            }
        },
        header.mipmap_locator);
    return fmt::format(
        "BlpHeader {{ version: {}, content: {}, flags: {}, width: {}, height: {}, "
        "mipmap_locator: {} }}",
        VERSIONS[static_cast<int>(header.version)], header.content == BlpContentTag::Jpeg ? "Jpeg" : "Direct",
        flags, header.width, header.height, locator);
}

}  // namespace parser
}  // namespace qel_blp
