// Deterministic noise and colour helpers for the demo zone's pictures and hills: the
// same inputs give the same values on every run (no random generator, no clock).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "blp.hpp"

namespace demo {

// A well-mixed 32-bit hash of a grid point.
inline std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u ^ static_cast<std::uint32_t>(x) * 0x85EBCA6Bu ^
                      static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// A hash of a grid point in [0, 1).
inline float hash01(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    return static_cast<float>(hash2(x, y, seed) >> 8) / 16777216.0f;
}

inline float smoothstep(float edge0, float edge1, float x) {
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Smooth value noise in [0, 1) with one value per unit grid point. With `period` > 0 the
// grid repeats every `period` units, so a picture of whole periods tiles seamlessly.
inline float value_noise(float x, float y, std::uint32_t seed, std::int32_t period = 0) {
    auto wrap = [period](std::int32_t v) { return period > 0 ? ((v % period) + period) % period : v; };
    float fx = std::floor(x), fy = std::floor(y);
    auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    float tx = smoothstep(0.0f, 1.0f, x - fx), ty = smoothstep(0.0f, 1.0f, y - fy);
    float a = hash01(wrap(ix), wrap(iy), seed), b = hash01(wrap(ix + 1), wrap(iy), seed);
    float c = hash01(wrap(ix), wrap(iy + 1), seed), d = hash01(wrap(ix + 1), wrap(iy + 1), seed);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Two octaves of value noise, in [0, 1).
inline float fractal_noise(float x, float y, std::uint32_t seed, std::int32_t period = 0) {
    return value_noise(x, y, seed, period) * 0.65f + value_noise(x * 2, y * 2, seed + 1, period * 2) * 0.35f;
}

inline std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// a + (b - a) * t, channel by channel.
inline Rgba mix(Rgba a, Rgba b, float t) {
    auto lerp = [t](std::uint8_t x, std::uint8_t y) { return to_byte(x + (y - x) * t); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

// The colour with its red, green and blue multiplied by k.
inline Rgba shade(Rgba c, float k) { return {to_byte(c.r * k), to_byte(c.g * k), to_byte(c.b * k), c.a}; }

}  // namespace demo
