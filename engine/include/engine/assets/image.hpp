// Image asset: 8-bit RGBA pixels with an explicit mip chain and the sampler the
// renderer uses for it. A plain value: loader threads build it, a system hands it
// to the asset store, the renderer uploads it when first drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/assets/asset_usage.hpp"

namespace engine {

// The largest width or height of an image the renderer uploads (the GL maximum
// texture size it counts on); a larger image is never drawn.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 16384;

enum class ImageFormat : std::uint8_t {
    Rgba8UnormSrgb,  // colour textures
    Rgba8Unorm,  // data textures (alpha maps, masks)
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDescriptor {
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Linear;
    FilterMode min_filter = FilterMode::Linear;
    FilterMode mipmap_filter = FilterMode::Linear;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    std::uint16_t anisotropy_clamp = 1;  // 1 = off
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageFormat format = ImageFormat::Rgba8UnormSrgb;
    std::uint32_t mip_level_count = 1;
    // Level 0 first, each level row by row from the top-left, levels back to back;
    // level i is max(1, width >> i) x max(1, height >> i) pixels of 4 bytes.
    std::vector<std::uint8_t> data;
    SamplerDescriptor sampler;
    bool render_target = false;  // the renderer may draw into it (data may be empty)
    AssetUsage usage = AssetUsage::MainAndRender;  // RenderOnly: `data` is emptied once uploaded

    // Byte offset and size of one mip level inside `data`.
    static std::size_t level_size(std::uint32_t width, std::uint32_t height, std::uint32_t level) {
        std::size_t w = width >> level ? width >> level : 1;
        std::size_t h = height >> level ? height >> level : 1;
        return w * h * 4;
    }
    std::size_t level_offset(std::uint32_t level) const {
        std::size_t offset = 0;
        for (std::uint32_t i = 0; i < level; ++i) {
            offset += level_size(width, height, i);
        }
        return offset;
    }
};

}  // namespace engine
