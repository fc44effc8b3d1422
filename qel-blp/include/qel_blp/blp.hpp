// BLP texture reader: parses a BLP0/BLP1/BLP2 file held in memory into its header and
// the stored bytes of every mip level, and converts one level at a time into 8-bit
// pixels. Stateless and thread-safe; every failure is a typed error value, and
// diagnostics go to spdlog loggers named after the reader's modules
// ("qel_blp::parser::header", ...), never to the console directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace qel_blp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// ---------------------------------------------------------------- header

enum class BlpVersion : std::uint8_t { Blp0, Blp1, Blp2 };
enum class BlpContentTag : std::uint8_t { Jpeg, Direct };
// Declaration order is not the file order: file byte 0 Jpeg, 1 Raw1, 2 Dxtc, 3 Raw3.
enum class BlpCompression : std::uint8_t { Jpeg, Raw1, Raw3, Dxtc };
enum class AlphaType : std::uint8_t { None = 0, OneBit = 1, Enhanced = 7, EightBit = 8 };

// Flags of BLP0 and BLP1 headers.
struct OldFlags {
    std::uint32_t alpha_bits = 0;
    std::uint32_t extra = 0;  // kept, not interpreted
    std::uint32_t has_mipmaps = 0;  // nonzero = levels beyond level 0
};

// Flags of BLP2 headers.
struct Blp2Flags {
    BlpCompression compression = BlpCompression::Jpeg;
    std::uint8_t alpha_bits = 0;  // as read, not validated
    AlphaType alpha_type = AlphaType::None;
    std::uint8_t has_mipmaps = 0;
};

using BlpFlags = std::variant<OldFlags, Blp2Flags>;

// BLP1/BLP2: levels located inside the file by absolute offset and byte size.
struct InternalMipmaps {
    std::array<std::uint32_t, 16> offsets{};
    std::array<std::uint32_t, 16> sizes{};
};
// BLP0: levels live in sibling files ("foo.b00", "foo.b01", ...).
struct ExternalMipmaps {};

using MipmapLocator = std::variant<InternalMipmaps, ExternalMipmaps>;

struct BlpHeader {
    BlpVersion version = BlpVersion::Blp1;
    BlpContentTag content = BlpContentTag::Jpeg;
    BlpFlags flags;
    std::uint32_t width = 0;  // as stored, 0 included
    std::uint32_t height = 0;  // as stored, 0 included
    MipmapLocator mipmap_locator;

    bool has_mipmaps() const;
    std::uint32_t alpha_bits() const;
    // Size in pixels of mip level `level`: level 0 as stored, then halving, never below 1.
    std::uint32_t level_width(std::uint32_t level) const;
    std::uint32_t level_height(std::uint32_t level) const;
};

// ---------------------------------------------------------------- content

struct Raw1Level {
    Bytes indexes;  // one palette index per pixel, row by row
    Bytes alpha;  // packed alpha, ceil(pixels * alpha_bits / 8) bytes
};
struct Raw1Content {
    std::vector<std::uint32_t> palette;  // 0xAARRGGBB; the alpha byte is never used
    std::vector<Raw1Level> images;
};

struct Raw3Content {
    std::vector<std::uint32_t> palette;
    std::vector<std::vector<std::uint32_t>> images;  // pixels 0xAARRGGBB, row by row
};

enum class DxtnFormat : std::uint8_t { Dxt1, Dxt3, Dxt5 };
struct DxtnLevel {
    Bytes blocks;  // 8 (DXT1) or 16 (DXT3/5) bytes per 4x4 block; may be short
};
struct DxtnContent {
    DxtnFormat format = DxtnFormat::Dxt1;
    std::vector<std::uint32_t> palette;
    std::vector<DxtnLevel> images;
};

struct JpegContent {
    Bytes header;  // the stored header block: the shared JPEG header + 2 unused bytes
    std::vector<Bytes> images;  // one body per level, possibly empty
};

using BlpContent = std::variant<JpegContent, Raw1Content, Raw3Content, DxtnContent>;

struct BlpImage {
    BlpHeader header;
    BlpContent content;  // at least one stored level after a successful parse
};

// ---------------------------------------------------------------- errors

struct BlpParseError {
    struct UnexpectedMagic {
        std::string magic;
    };
    struct NoBlp0Mipmap {
        std::uint32_t level;
    };
    struct OutOfBounds {
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Blp2ExternalMipmaps {};
    struct UnsupportedCompression {
        std::uint8_t compression;
    };
    struct UnsupportedAlphaType {
        std::uint8_t alpha_type;
    };
    struct UnknownAlphaType {
        std::uint8_t alpha_type;
    };
    struct JpegCompressionDirect {};
    struct UnexpectedEof {};
    // The name of the part being read around the error that happened inside it.
    struct Context {
        std::string label;
        std::shared_ptr<const BlpParseError> inner;
    };

    std::variant<UnexpectedMagic, NoBlp0Mipmap, OutOfBounds, Blp2ExternalMipmaps, UnsupportedCompression,
                 UnsupportedAlphaType, UnknownAlphaType, JpegCompressionDirect, UnexpectedEof, Context>
        value;

    // Wraps this error in a Context with `label`.
    BlpParseError with_context(std::string label) &&;
};

struct BlpLoadError {
    struct Parsing {
        std::string text;
    };
    struct FileSystem {
        std::filesystem::path path;
        std::error_code error;
    };
    struct InvalidMipmapName {
        std::filesystem::path path;
    };

    std::variant<Parsing, FileSystem, InvalidMipmapName> value;
};

struct BlpConvertError {
    struct NoImageAtLevel {
        std::uint32_t level;
    };
    struct Decode {
        std::string message;
    };
    struct PixelCountMismatch {
        std::uint32_t level, width, height;
        std::uint64_t count;
    };
    struct AlphaCountMismatch {
        std::uint32_t level, width, height;
        std::uint64_t count;
    };
    struct InvalidAlphaBits {
        std::uint32_t alpha_bits;
    };
    struct PaletteLength {
        std::size_t length;
    };
    struct DxtDecompression {};
    // The level's decoded pixels would exceed MAX_DECODED_BYTES; refused before allocating.
    struct TooLarge {
        std::uint32_t level, width, height;
    };

    std::variant<NoImageAtLevel, Decode, PixelCountMismatch, AlphaCountMismatch, InvalidAlphaBits,
                 PaletteLength, DxtDecompression, TooLarge>
        value;
};

std::string to_string(const BlpParseError& error);
std::string to_string(const BlpLoadError& error);
std::string to_string(const BlpConvertError& error);
std::string to_string(AlphaType alpha_type);  // "None (0)", "1-bit (1)", ...

// ---------------------------------------------------------------- decoded images

// Largest decoded level accepted, in bytes of output (and the JPEG decoder's own
// allocation limit): 512 MiB.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 512ull * 1024 * 1024;

enum class PixelLayout : std::uint8_t { Rgb8, Rgba8 };

// 8-bit pixels, row by row from the top-left.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgba8;
    Bytes pixels;  // width * height * (3 or 4) bytes
};

// ---------------------------------------------------------------- operations

// Parses a complete file held in memory; a BLP0 texture fails, its levels being elsewhere.
tl::expected<BlpImage, BlpLoadError> load_blp(ByteView bytes);

// With a path, first reads the BLP0 level files beside it ("<stem>.b00".."<stem>.b15").
tl::expected<BlpImage, BlpLoadError> parse_blp_with_loader(const std::optional<std::filesystem::path>& path,
                                                           ByteView bytes);

// The parse proper; `external` holds the BLP0 level buffers (ignored by BLP1/BLP2).
tl::expected<BlpImage, BlpParseError> parse_blp(ByteView bytes, std::span<const Bytes> external);

tl::expected<BlpHeader, BlpParseError> parse_blp_header(ByteView bytes);

// Number of stored levels.
std::uint32_t blp_image_count(const BlpImage& image);

// 0 without mip levels, else max(floor(log2 width), floor(log2 height)).
std::uint32_t blp_mipmap_count(const BlpHeader& header);

// Decodes stored level `level`: RGB for palettized levels without alpha, RGBA otherwise.
tl::expected<DecodedImage, BlpConvertError> blp_to_image(const BlpImage& image, std::uint32_t level);

// RGB becomes RGBA with alpha 255; RGBA passes through.
DecodedImage to_rgba8(DecodedImage image);

}  // namespace qel_blp
