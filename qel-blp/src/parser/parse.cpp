// Parse entry points: header, then direct or JPEG content, each failure wrapped in the
// name of the part being read; and the BLP0 level-file loading.
#include <fstream>

#include <fmt/format.h>

#include "parser/direct/direct.hpp"
#include "parser/header.hpp"
#include "parser/jpeg.hpp"
#include "parser/reader.hpp"

namespace qel_blp {

namespace {

std::string level_extension(int level) { return fmt::format(".b{:02}", level); }

tl::expected<Bytes, std::error_code> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return tl::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return tl::unexpected(std::error_code(EIO, std::generic_category()));
    }
    return bytes;
}

// "textures/foo.blp" -> "textures/foo.b00", "textures/foo.b01", ... until one is missing.
tl::expected<std::vector<Bytes>, BlpLoadError> load_level_files(const std::filesystem::path& path) {
    // A bare file name has the current folder as its parent. "", "dir/", "." and ".."
    // name no file, so no level name can be derived from them.
    auto file_name = path.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
        return tl::unexpected(BlpLoadError{BlpLoadError::InvalidMipmapName{path}});
    }
    std::vector<Bytes> buffers;
    for (int level = 0; level < 16; ++level) {
        // Like the stem's own extension, a dot-part of the stem is replaced: "a.b.blp" -> "a.b00".
        auto name = path.parent_path() / path.stem();
        name.replace_extension(level_extension(level));
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(name, ignored)) {
            break;
        }
        auto bytes = read_whole_file(name);
        if (!bytes) {
            return tl::unexpected(BlpLoadError{BlpLoadError::FileSystem{path, bytes.error()}});
        }
        buffers.push_back(std::move(*bytes));
    }
    return buffers;
}

}  // namespace

BlpParseError BlpParseError::with_context(std::string label) && {
    return BlpParseError{Context{std::move(label), std::make_shared<const BlpParseError>(std::move(*this))}};
}

tl::expected<BlpImage, BlpParseError> parse_blp(ByteView bytes, std::span<const Bytes> external) {
    using parser::context;
    auto header = parse_blp_header(bytes).map_error(context("header"));
    if (!header)
        return tl::unexpected(header.error());

    std::size_t start = parser::header_size(header->version);
    // The header parse read `start` bytes, so they are there.
    ByteView content = bytes.subspan(start);
    auto parsed = header->content == BlpContentTag::Direct
                      ? parser::parse_direct_content(*header, external, bytes, content)
                            .map_error(context("direct content"))
                      : parser::parse_jpeg_content(*header, external, bytes, content)
                            .map_error(context("jpeg content"));
    if (!parsed)
        return tl::unexpected(std::move(parsed.error()).with_context("image content"));
    return BlpImage{std::move(*header), std::move(*parsed)};
}

tl::expected<BlpImage, BlpLoadError> parse_blp_with_loader(const std::optional<std::filesystem::path>& path,
                                                           ByteView bytes) {
    std::vector<Bytes> external;
    if (path) {
        auto loaded = load_level_files(*path);
        if (!loaded)
            return tl::unexpected(loaded.error());
        external = std::move(*loaded);
    }
    auto image = parse_blp(bytes, external);
    if (!image) {
        return tl::unexpected(BlpLoadError{BlpLoadError::Parsing{to_string(image.error())}});
    }
    return std::move(*image);
}

tl::expected<BlpImage, BlpLoadError> load_blp(ByteView bytes) {
    return parse_blp_with_loader(std::nullopt, bytes);
}

std::uint32_t blp_image_count(const BlpImage& image) {
    return std::visit([](const auto& c) { return static_cast<std::uint32_t>(c.images.size()); },
                      image.content);
}

}  // namespace qel_blp
