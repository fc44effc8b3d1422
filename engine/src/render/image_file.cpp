/*
 * Writes four-channel pixels to a PNG or JPEG file, choosing the format by the path's extension in
 * any letter case. Zero sizes, short pixel data and other extensions return an error text before a
 * file is opened, and a failed write returns one afterwards.
 */
#include "engine/render/image_file.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace engine::render {

namespace {

constexpr int JPEG_QUALITY = 90;

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

tl::expected<void, std::string> save_image_file(const std::filesystem::path& path, std::uint32_t width,
                                                std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    // Widening before the multiplication keeps the product from wrapping at 32 bits. A 2x2 image
    // needs 16 bytes; a longer buffer passes too.
    if (width == 0 || height == 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) {
        return tl::unexpected(fmt::format("no pixels to save to {}", path.string()));
    }
    std::string ext = lower_extension(path);
    std::string file = path.string();
    int w = static_cast<int>(width);
    int h = static_cast<int>(height);
    int ok = 0;
    if (ext == ".png") {
        ok = stbi_write_png(file.c_str(), w, h, 4, rgba.data(), w * 4);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        // JPEG has no alpha, so each fourth byte is dropped: pixel 1 moves from bytes 4-6 to 3-5.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
            rgb[i * 3] = rgba[i * 4];
            rgb[i * 3 + 1] = rgba[i * 4 + 1];
            rgb[i * 3 + 2] = rgba[i * 4 + 2];
        }
        ok = stbi_write_jpg(file.c_str(), w, h, 3, rgb.data(), JPEG_QUALITY);
    } else {
        return tl::unexpected(fmt::format("unsupported image format for {}", file));
    }
    if (!ok) {
        return tl::unexpected(fmt::format("cannot write {}", file));
    }
    return {};
}

}  // namespace engine::render
