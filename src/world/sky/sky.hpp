// The sky record: the zone's sky colours and fog distances, and the built-in sky used
// until the light tables are read. Lighting loads and applies it; the water tints
// its liquids from it.
#pragma once

#include <array>
#include <cstddef>

#include "engine/core/color.hpp"

namespace lighting {

inline constexpr std::size_t SKY_COLOR_COUNT = 12;
// The fog end when the tables give none.
inline constexpr float DEFAULT_FOG_END = 500.0f;

// Colours and fog distances of the zone's sky. Entries: 0 sun, 1 ambient light,
// 2..6 dome from the top down to the horizon, 7 fog and clear colour, 8 and 9 the
// water tint, 10 and 11 the ocean tint.
struct Sky {
    std::array<engine::Color, SKY_COLOR_COUNT>
        colors;  // sRGB from the tables; linear black for a missing band
    float fog_start = 150.0f;  // scene units
    float fog_end = 500.0f;  // scene units

    friend bool operator==(const Sky&, const Sky&) = default;
};

// The built-in sky used until the tables arrive.
Sky default_sky();

}  // namespace lighting
