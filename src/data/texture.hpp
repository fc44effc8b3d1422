// Game texture loader: a BLP texture's game-file path to an engine image with its mip
// chain (8-bit RGBA, sRGB, repeating linear sampler). Runs on loader threads; keeps no
// state of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/assets/image.hpp"

namespace texture {

// The most bytes a texture's decoded mip chain may take; a larger one would only take the
// memory (and the upload) from everything else.
inline constexpr std::uint64_t MAX_CHAIN_BYTES = 256ull * 1024 * 1024;

// Refuses a texture of `width` x `height` with `levels` mip levels (each half the size of
// the one before) that the renderer can't hold: a side over engine::MAX_IMAGE_SIDE or
// a chain over MAX_CHAIN_BYTES, as "{path}: {cause}". Checked before decoding a texture,
// so a small damaged file never turns into a huge image.
tl::expected<void, std::string> check_texture_size(std::string_view path, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t levels);

// Fetches `path` (unchanged) and decodes it. A fetch failure comes back as the fetcher's
// own text; any other failure (a texture too large for the renderer included, see
// check_texture_size) as "{path}: {cause}".
tl::expected<engine::Image, std::string> load_blp_image(std::string_view path);

// The decoding half of load_blp_image, for bytes already in hand; `path` only labels errors.
tl::expected<engine::Image, std::string> image_from_blp_bytes(std::string_view path,
                                                              std::span<const std::uint8_t> bytes);

// The sampler every BLP texture gets.
engine::SamplerDescriptor blp_sampler();

}  // namespace texture
