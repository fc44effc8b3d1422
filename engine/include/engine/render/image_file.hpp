// Writing RGBA8 pixels to an image file whose format the extension names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine::render {

// Saves `rgba` (width x height, top row first) as PNG (".png") or JPEG
// (".jpg", ".jpeg"), extension case ignored; JPEG drops the alpha channel.
// Fails with a message for other extensions, short pixel data or a write error.
tl::expected<void, std::string> save_image_file(const std::filesystem::path& path, std::uint32_t width,
                                                std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace engine::render
