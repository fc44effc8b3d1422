// Texture loader: parse, convert every stored level, keep the levels that halve in size.
//
// Three cases the file format allows are settled here rather than handed to the GPU:
// - a texture larger than the renderer can hold fails the load before it is decoded
//   (its side or its decoded chain, check_texture_size): a few bytes of header can
//   declare a texture of gigabytes, whose missing blocks would decode as black;
// - a level 0 that is 0 pixels wide or high, or a DXT level 0 that stores no bytes, fails
//   the load: there is nothing to show, and an empty texture is not a valid upload;
// - a mip level (1 and up) that stores no bytes ends the chain, like a level of the wrong
//   size: it would otherwise decode as black (DXT) or fail the whole texture (JPEG),
//   while the levels above it are sound.
#include "data/texture.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include <qel_blp/blp.hpp>

#include "data/assets.hpp"

namespace texture {

namespace {

// True when stored level `level` holds no bytes (only DXT and JPEG levels can).
bool stored_level_is_empty(const qel_blp::BlpImage& image, std::uint32_t level) {
    if (const auto* dxt = std::get_if<qel_blp::DxtnContent>(&image.content)) {
        return dxt->images[level].blocks.empty();
    }
    if (const auto* jpeg = std::get_if<qel_blp::JpegContent>(&image.content)) {
        return jpeg->images[level].empty();
    }
    return false;
}

std::uint32_t halved(std::uint32_t size, std::uint32_t level) {
    return level >= 32 ? 1 : std::max<std::uint32_t>(1, size >> level);
}

}  // namespace

tl::expected<void, std::string> check_texture_size(std::string_view path, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t levels) {
    if (width > engine::MAX_IMAGE_SIDE || height > engine::MAX_IMAGE_SIDE) {
        return tl::unexpected(fmt::format("{}: Texture size is {}x{}, larger than the renderer's {} a side",
                                          path, width, height, engine::MAX_IMAGE_SIDE));
    }
    std::uint64_t chain = 0;
    for (std::uint32_t level = 0; level < std::max<std::uint32_t>(levels, 1); ++level) {
        chain += engine::Image::level_size(width, height, level);
    }
    if (chain > MAX_CHAIN_BYTES) {
        return tl::unexpected(
            fmt::format("{}: Texture of {}x{} with {} mip levels decodes to {} bytes, more than {}", path,
                        width, height, levels, chain, MAX_CHAIN_BYTES));
    }
    return {};
}

engine::SamplerDescriptor blp_sampler() {
    engine::SamplerDescriptor sampler;
    sampler.address_mode_u = engine::AddressMode::Repeat;
    sampler.address_mode_v = engine::AddressMode::Repeat;
    sampler.address_mode_w = engine::AddressMode::ClampToEdge;
    sampler.mag_filter = engine::FilterMode::Linear;
    sampler.min_filter = engine::FilterMode::Linear;
    sampler.mipmap_filter = engine::FilterMode::Linear;
    sampler.lod_min_clamp = 0.0f;
    sampler.lod_max_clamp = 32.0f;
    sampler.anisotropy_clamp = 8;
    return sampler;
}

tl::expected<engine::Image, std::string> image_from_blp_bytes(std::string_view path,
                                                              std::span<const std::uint8_t> bytes) {
    auto blp = qel_blp::load_blp(bytes);
    if (!blp) {
        return tl::unexpected(fmt::format("{}: {}", path, qel_blp::to_string(blp.error())));
    }

    // An empty JPEG level 0 already fails to decode; an empty DXT one would come out black.
    // (One with a zero side gets the size error below instead.)
    if (std::holds_alternative<qel_blp::DxtnContent>(blp->content) && stored_level_is_empty(*blp, 0) &&
        blp->header.width != 0 && blp->header.height != 0) {
        return tl::unexpected(fmt::format("{}: Texture stores no data for its first level", path));
    }

    std::uint32_t count = qel_blp::blp_image_count(*blp);
    if (auto fits = check_texture_size(path, blp->header.width, blp->header.height, count); !fits) {
        return tl::unexpected(fits.error());
    }

    engine::Image image;
    image.format = engine::ImageFormat::Rgba8UnormSrgb;
    image.sampler = blp_sampler();
    image.mip_level_count = 0;
    for (std::uint32_t level = 0; level < count; ++level) {
        if (level > 0 && stored_level_is_empty(*blp, level)) {
            break;
        }
        auto converted = qel_blp::blp_to_image(*blp, level);
        if (!converted) {
            return tl::unexpected(fmt::format("{}: {}", path, qel_blp::to_string(converted.error())));
        }
        qel_blp::DecodedImage rgba = qel_blp::to_rgba8(std::move(*converted));
        if (level == 0) {
            if (rgba.width == 0 || rgba.height == 0) {
                return tl::unexpected(fmt::format("{}: Texture size is {}x{}, an empty texture", path,
                                                  rgba.width, rgba.height));
            }
            // A JPEG level decodes to its own size, whatever the header says.
            if (auto fits = check_texture_size(path, rgba.width, rgba.height, count); !fits) {
                return tl::unexpected(fits.error());
            }
            image.width = rgba.width;
            image.height = rgba.height;
            std::size_t chain_bytes = 0;  // every level kept: one allocation for the chain
            for (std::uint32_t i = 0; i < count; ++i) {
                chain_bytes += engine::Image::level_size(image.width, image.height, i);
            }
            image.data.reserve(chain_bytes);
        } else if (rgba.width != halved(image.width, level) || rgba.height != halved(image.height, level)) {
            break;
        }
        image.data.insert(image.data.end(), rgba.pixels.begin(), rgba.pixels.end());
        ++image.mip_level_count;
    }
    return image;
}

tl::expected<engine::Image, std::string> load_blp_image(std::string_view path) {
    auto bytes = assets::fetch_asset(path);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    return image_from_blp_bytes(path, *bytes);
}

}  // namespace texture
