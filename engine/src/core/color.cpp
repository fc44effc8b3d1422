/*
 * Converts colours between sRGB and linear light, blends them and packs them into vectors or
 * bytes. Each Color carries the space of its channels, so a conversion to the space it is already
 * in returns it as it is; alpha passes through unconverted.
 */
#include "engine/core/color.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

const Color Color::WHITE = Color::srgb(1.0f, 1.0f, 1.0f);
const Color Color::NONE = Color::srgba(0.0f, 0.0f, 0.0f, 0.0f);

float srgb_to_linear(float c) {
    // The curve works on the magnitude and the sign is put back, since pow of a negative base
    // would give NaN.
    float a = std::fabs(c);
    float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, c);
}

float linear_to_srgb(float c) {
    float a = std::fabs(c);
    float s = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(s, c);
}

Color Color::to_linear() const {
    if (space_ == Space::Linear) {
        return *this;
    }
    return linear_rgba(srgb_to_linear(r_), srgb_to_linear(g_), srgb_to_linear(b_), a_);
}

Color Color::to_srgb() const {
    if (space_ == Space::Srgb) {
        return *this;
    }
    return srgba(linear_to_srgb(r_), linear_to_srgb(g_), linear_to_srgb(b_), a_);
}

glm::vec4 Color::to_linear_vec4() const {
    Color l = to_linear();
    return {l.r_, l.g_, l.b_, l.a_};
}

std::array<std::uint8_t, 4> Color::to_srgba_u8() const {
    Color s = to_srgb();
    auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {byte(s.r_), byte(s.g_), byte(s.b_), byte(s.a_)};
}

// The blend happens in this colour's space, so swapping the operands can change the result; t is
// not clamped.
Color Color::mix(const Color& other, float t) const {
    Color o = other.in_space(space_);
    float u = 1.0f - t;
    return Color(r_ * u + o.r_ * t, g_ * u + o.g_ * t, b_ * u + o.b_ * t, a_ * u + o.a_ * t, space_);
}

}  // namespace engine
