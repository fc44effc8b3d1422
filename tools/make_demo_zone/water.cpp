// The liquids' animation frames: 30 per kind, small uncompressed BLP2 textures. Water
// and ocean carry their ripples in alpha (the game turns alpha into grey levels);
// magma and slime carry colour. Each frame shifts the pattern a little further, so the
// 30 frames loop.
#include <array>
#include <cmath>
#include <string>

#include "bytes.hpp"
#include "character_model.hpp"  // the uncompressed BLP writer
#include "demo.hpp"

namespace demo {

namespace {

constexpr std::uint32_t FRAME_COUNT = 30;
constexpr std::uint32_t SIZE = 32;  // texels a side
constexpr float TAU = 6.2831853f;

struct Liquid {
    const char* path;  // "{}" stands for the frame number 1..30
    std::array<float, 3> low;   // colour of the troughs, 0..255
    std::array<float, 3> high;  // colour of the crests
};

constexpr std::array<Liquid, 4> LIQUIDS = {{
    {"xtextures/river/lake_a.{}.blp", {0, 0, 0}, {0, 0, 0}},
    {"xtextures/ocean/ocean_h.{}.blp", {0, 0, 0}, {0, 0, 0}},
    {"xtextures/lava/lava.{}.blp", {150, 20, 0}, {255, 170, 40}},
    {"xtextures/slime/slime.{}.blp", {30, 90, 20}, {120, 220, 90}},
}};

// Ripple height 0..1 at a texel in frame `frame`; the pattern repeats across texture edges.
float ripple(std::uint32_t x, std::uint32_t y, std::uint32_t frame) {
    float phase = TAU * static_cast<float>(frame) / FRAME_COUNT;
    float u = TAU * static_cast<float>(x) / SIZE, v = TAU * static_cast<float>(y) / SIZE;
    return 0.5f + 0.25f * std::sin(u + phase) + 0.25f * std::sin(2 * v - phase);
}

// RGBA texels of one frame, row by row.
Bytes frame_texels(const Liquid& liquid, bool alpha_only, std::uint32_t frame) {
    Bytes rgba;
    rgba.reserve(SIZE * SIZE * 4);
    for (std::uint32_t y = 0; y < SIZE; ++y) {
        for (std::uint32_t x = 0; x < SIZE; ++x) {
            float h = ripple(x, y, frame);
            auto mix = [&](int c) { return static_cast<std::uint8_t>(liquid.low[c] + (liquid.high[c] - liquid.low[c]) * h); };
            if (alpha_only) {
                rgba.insert(rgba.end(), {0, 0, 0, static_cast<std::uint8_t>(255.0f * h)});
            } else {
                rgba.insert(rgba.end(), {mix(0), mix(1), mix(2), 255});
            }
        }
    }
    return rgba;
}

std::string numbered(std::string_view path, std::uint32_t number) {
    std::string out(path);
    out.replace(out.find("{}"), 2, std::to_string(number));
    return out;
}

}  // namespace

void write_water_files(const std::filesystem::path& out) {
    for (std::size_t kind = 0; kind < LIQUIDS.size(); ++kind) {
        bool alpha_only = kind < 2;  // water and ocean
        for (std::uint32_t frame = 0; frame < FRAME_COUNT; ++frame) {
            write_file(out, numbered(LIQUIDS[kind].path, frame + 1),
                       blp_from_rgba(SIZE, SIZE, frame_texels(LIQUIDS[kind], alpha_only, frame)));
        }
    }
}

}  // namespace demo
