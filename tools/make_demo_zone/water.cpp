// The liquids' animation frames: 30 per kind, small uncompressed BLP2 textures. Water
// and ocean carry their ripples in alpha (the game turns alpha into grey levels);
// magma and slime carry colour. Each frame shifts the pattern a little further, so
// the 30 frames loop.
#include <array>
#include <cmath>
#include <string>

#include "bytes.hpp"
#include "demo.hpp"

namespace demo {

namespace {

constexpr std::uint32_t FRAME_COUNT = 30;
constexpr std::uint32_t SIZE = 32;  // texels a side
constexpr float TAU = 6.2831853f;

// BLP2 header: magic, content kind, compression, alpha bits, alpha kind, mip flag,
// size, 16 level offsets, 16 level sizes, then the 256-entry palette the format
// always carries.
constexpr std::uint32_t DIRECT_CONTENT = 1;
constexpr std::uint8_t UNCOMPRESSED = 3;
constexpr std::uint32_t PALETTE_BYTES = 256 * 4;

// One level of B, G, R, A texels as a BLP2 file.
Bytes blp2_bgra(std::uint32_t size, const Bytes& bgra) {
    ByteWriter w;
    w.text("BLP2");
    w.u32(DIRECT_CONTENT);
    w.u8(UNCOMPRESSED);
    w.u8(8);  // alpha bits
    w.u8(0);
    w.u8(0);  // no mip levels
    w.u32(size);
    w.u32(size);
    std::uint32_t level_at = 4 + 4 + 4 + 8 + 16 * 4 + 16 * 4 + PALETTE_BYTES;
    w.u32(level_at);
    w.zeros(15 * 4);
    w.u32(static_cast<std::uint32_t>(bgra.size()));
    w.zeros(15 * 4);
    w.zeros(PALETTE_BYTES);
    w.bytes(bgra);
    return w.take();
}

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

Bytes frame_texels(const Liquid& liquid, bool alpha_only, std::uint32_t frame) {
    Bytes bgra;
    bgra.reserve(SIZE * SIZE * 4);
    for (std::uint32_t y = 0; y < SIZE; ++y) {
        for (std::uint32_t x = 0; x < SIZE; ++x) {
            float h = ripple(x, y, frame);
            auto mix = [&](int c) { return static_cast<std::uint8_t>(liquid.low[c] + (liquid.high[c] - liquid.low[c]) * h); };
            if (alpha_only) {
                bgra.insert(bgra.end(), {0, 0, 0, static_cast<std::uint8_t>(255.0f * h)});
            } else {
                bgra.insert(bgra.end(), {mix(2), mix(1), mix(0), 255});
            }
        }
    }
    return bgra;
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
                       blp2_bgra(SIZE, frame_texels(LIQUIDS[kind], alpha_only, frame)));
        }
    }
}

}  // namespace demo
