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

// Fetches `path` (unchanged) and decodes it. A fetch failure comes back as the fetcher's
// own text; any other failure as "{path}: {cause}".
tl::expected<engine::Image, std::string> load_blp_image(std::string_view path);

// The decoding half of load_blp_image, for bytes already in hand; `path` only labels errors.
tl::expected<engine::Image, std::string> image_from_blp_bytes(std::string_view path,
                                                              std::span<const std::uint8_t> bytes);

// The sampler every BLP texture gets.
engine::SamplerDescriptor blp_sampler();

}  // namespace texture
