// The liquids' animation frames: 30 per kind, looping. Water and ocean frames carry
// their waves in the alpha channel (the game turns it into grey levels); magma and
// slime show their colours.
#include <array>
#include <cmath>
#include <string>

#include "blp.hpp"
#include "bytes.hpp"
#include "demo.hpp"
#include "pattern.hpp"

namespace demo {

namespace {

constexpr int FRAMES = 30;
constexpr std::uint32_t FRAME_SIZE = 64;
constexpr float TAU = 6.2831853f;

struct Liquid {
    const char* template_prefix;  // the path before the frame number
    BlpKind kind;
    Image (*frame)(float phase);  // phase 0..1 through the loop
};

float wave(float x, float y, float kx, float ky, float phase) {
    return std::sin((x * kx + y * ky + phase) * TAU);
}

// Crossing ripples in the alpha channel over a blue body.
Image lake_frame(float phase) {
    return draw(FRAME_SIZE, FRAME_SIZE, [phase](std::uint32_t x, std::uint32_t y) {
        float u = static_cast<float>(x) / FRAME_SIZE, v = static_cast<float>(y) / FRAME_SIZE;
        float ripple = wave(u, v, 2, 1, phase) + wave(u, v, -1, 3, phase * 2) * 0.6f;
        return Rgba{40, 90, 160, to_byte(128 + 70 * ripple)};
    });
}

// Long swells with a finer chop.
Image ocean_frame(float phase) {
    return draw(FRAME_SIZE, FRAME_SIZE, [phase](std::uint32_t x, std::uint32_t y) {
        float u = static_cast<float>(x) / FRAME_SIZE, v = static_cast<float>(y) / FRAME_SIZE;
        float swell = wave(u, v, 1, 2, phase) * 0.7f + wave(u, v, 4, -3, phase * 3) * 0.3f;
        return Rgba{20, 60, 120, to_byte(128 + 120 * swell)};
    });
}

// Glowing orange flows with dark crust drifting across.
Image lava_frame(float phase) {
    return draw(FRAME_SIZE, FRAME_SIZE, [phase](std::uint32_t x, std::uint32_t y) {
        float u = static_cast<float>(x) / FRAME_SIZE * 4, v = static_cast<float>(y) / FRAME_SIZE * 4;
        float heat = fractal_noise(u + phase * 4, v, 91, 4);
        Rgba crust{70, 20, 10}, glow{255, 150, 30};
        return mix(crust, glow, smoothstep(0.35f, 0.7f, heat));
    });
}

// Green ooze with pale bubbles that rise through the loop.
Image slime_frame(float phase) {
    return draw(FRAME_SIZE, FRAME_SIZE, [phase](std::uint32_t x, std::uint32_t y) {
        float u = static_cast<float>(x) / FRAME_SIZE * 4, v = static_cast<float>(y) / FRAME_SIZE * 4;
        float ooze = fractal_noise(u, v + phase * 4, 92, 4);
        return ooze > 0.72f ? Rgba{200, 255, 160} : shade(Rgba{70, 160, 50}, 0.7f + 0.5f * ooze);
    });
}

constexpr std::array<Liquid, 4> LIQUIDS{{
    {"xtextures/river/lake_a.", BlpKind::Dxt5, lake_frame},
    {"xtextures/ocean/ocean_h.", BlpKind::Uncompressed, ocean_frame},
    {"xtextures/lava/lava.", BlpKind::Palettized, lava_frame},
    {"xtextures/slime/slime.", BlpKind::Dxt1, slime_frame},
}};

}  // namespace

void write_water_files(const std::filesystem::path& out) {
    for (const Liquid& liquid : LIQUIDS)
        for (int i = 0; i < FRAMES; ++i) {
            Image frame = liquid.frame(static_cast<float>(i) / FRAMES);
            write_file(out, std::string(liquid.template_prefix) + std::to_string(i + 1) + ".blp",
                       encode_blp(frame, liquid.kind));
        }
}

}  // namespace demo
