// Direct content: reads the palette and picks the level kind from the header.
#include "parser/direct/direct.hpp"

#include "log.hpp"
#include "parser/header.hpp"
#include "parser/reader.hpp"

namespace qel_blp::parser {

namespace {

spdlog::logger& log() {
    static const auto logger = detail::make_logger("qel_blp::parser::direct");
    return *logger;
}

// Reads 256 four-byte entries, 1024 bytes, from the start of `content`. A shorter view fails. The
// fixed count is also what raw1_to_image insists on later.
tl::expected<std::vector<std::uint32_t>, BlpParseError> parse_palette(ByteView content) {
    Reader reader(content);
    auto bytes = reader.take(256 * 4);
    if (!bytes)
        return tl::unexpected(bytes.error());
    std::vector<std::uint32_t> palette(256);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = load_u32(bytes->data() + i * 4);
    }
    return palette;
}

// Joins the palette with levels that the caller has already parsed. Levels is deduced from the
// argument, so only Content is named at the call. A level error gets the label as context, and the
// palette is then dropped.
template <typename Content, typename Levels>
tl::expected<BlpContent, BlpParseError> with_palette(std::vector<std::uint32_t> palette,
                                                     tl::expected<Levels, BlpParseError> levels,
                                                     const char* label) {
    if (!levels)
        return tl::unexpected(std::move(levels.error()).with_context(label));
    return BlpContent{Content{std::move(palette), std::move(*levels)}};
}

// Separate from with_palette because DxtnContent also records the block format, which the
// converter needs to choose the block size.
tl::expected<BlpContent, BlpParseError> parse_dxtn(const BlpHeader& header, DxtnFormat format,
                                                   std::vector<std::uint32_t> palette, ByteView file,
                                                   const char* label) {
    auto levels = parse_dxtn_mipmaps(header, format, file);
    if (!levels)
        return tl::unexpected(std::move(levels.error()).with_context(label));
    return BlpContent{DxtnContent{format, std::move(palette), std::move(*levels)}};
}

}  // namespace

// The palette comes first for every kind, even those whose pixels do not use it, so a truncated
// palette is reported before any level problem. `content` serves only the palette; internal levels
// are located from the start of `file`.
tl::expected<BlpContent, BlpParseError> parse_direct_content(const BlpHeader& header,
                                                             std::span<const Bytes> external, ByteView file,
                                                             ByteView content) {
    auto palette = parse_palette(content).map_error(context("color palette"));
    if (!palette)
        return tl::unexpected(palette.error());

    // Headers without Blp2Flags have no compression field to consult and are read as Raw1, from
    // either external buffers or the file itself.
    const auto* blp2 = std::get_if<Blp2Flags>(&header.flags);
    if (!blp2) {
        auto levels = std::holds_alternative<ExternalMipmaps>(header.mipmap_locator)
                          ? parse_raw1_external(header, external)
                          : parse_raw1_mipmaps(header, file);
        if (!levels)
            return tl::unexpected(levels.error());
        return BlpContent{Raw1Content{std::move(*palette), std::move(*levels)}};
    }

    // Must stay ahead of the switch: the level parsers below call std::get for InternalMipmaps,
    // which would throw on an external locator.
    if (std::holds_alternative<ExternalMipmaps>(header.mipmap_locator)) {
        log().error("BLP2 doesn't support external mipmaps!");
        return tl::unexpected(BlpParseError{BlpParseError::Blp2ExternalMipmaps{}});
    }
    switch (blp2->compression) {
        case BlpCompression::Raw1:
            return with_palette<Raw1Content>(std::move(*palette), parse_raw1_mipmaps(header, file),
                                             "raw1 format");
        case BlpCompression::Raw3:
            return with_palette<Raw3Content>(std::move(*palette), parse_raw3_mipmaps(header, file),
                                             "raw3 format");
        case BlpCompression::Dxtc:
            // For Dxtc, the alpha type alone selects the block format.
            switch (blp2->alpha_type) {
                case AlphaType::None:
                    return parse_dxtn(header, DxtnFormat::Dxt1, std::move(*palette), file, "dxt1 format");
                case AlphaType::OneBit:
                    return parse_dxtn(header, DxtnFormat::Dxt3, std::move(*palette), file, "dxt3 format");
                case AlphaType::Enhanced:
                    return parse_dxtn(header, DxtnFormat::Dxt5, std::move(*palette), file, "dxt5 format");
                // Leaves only the inner switch and so reaches the unsupported alpha error, as does
                // any value without a case.
                case AlphaType::EightBit: break;
            }
            log().error("Alpha type {} is not supported for BLP2!", to_string(blp2->alpha_type));
            return tl::unexpected(BlpParseError{
                BlpParseError::UnsupportedAlphaType{static_cast<std::uint8_t>(blp2->alpha_type)}});
        // Direct content cannot be JPEG, so this breaks out to the final error.
        case BlpCompression::Jpeg: break;
    }
    return tl::unexpected(BlpParseError{BlpParseError::JpegCompressionDirect{}});
}

}  // namespace qel_blp::parser
