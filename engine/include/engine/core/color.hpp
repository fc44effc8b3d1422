// Colour values that know their encoding: sRGB-encoded or linear RGBA, with
// conversion between the two and component-wise mixing.
#pragma once

#include <array>
#include <cstdint>

#include <glm/vec4.hpp>

namespace engine {

class Color {
public:
    enum class Space : std::uint8_t { Srgb, Linear };

    constexpr Color() = default;
    static constexpr Color srgb(float r, float g, float b) { return Color(r, g, b, 1.0f, Space::Srgb); }
    static constexpr Color srgba(float r, float g, float b, float a) {
        return Color(r, g, b, a, Space::Srgb);
    }
    static constexpr Color srgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        return Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f, Space::Srgb);
    }
    static constexpr Color linear_rgb(float r, float g, float b) {
        return Color(r, g, b, 1.0f, Space::Linear);
    }
    static constexpr Color linear_rgba(float r, float g, float b, float a) {
        return Color(r, g, b, a, Space::Linear);
    }

    static const Color WHITE;  // sRGB (1, 1, 1, 1)
    static const Color NONE;  // sRGB (0, 0, 0, 0)

    Space space() const { return space_; }
    float r() const { return r_; }
    float g() const { return g_; }
    float b() const { return b_; }
    float a() const { return a_; }

    // The same colour in the other encoding (alpha unchanged; standard sRGB curve).
    Color to_linear() const;
    Color to_srgb() const;
    Color in_space(Space space) const { return space == Space::Srgb ? to_srgb() : to_linear(); }
    // Components in linear RGBA, for the GPU.
    glm::vec4 to_linear_vec4() const;
    // sRGB-encoded bytes, rounded and clamped.
    std::array<std::uint8_t, 4> to_srgba_u8() const;

    // self × (1 − t) + other × t, component by component (alpha included) in this
    // colour's encoding; `other` is converted to it first.
    Color mix(const Color& other, float t) const;
    // Component-wise scale of r, g, b and a in this colour's encoding.
    Color scaled(float f) const { return Color(r_ * f, g_ * f, b_ * f, a_ * f, space_); }

    friend bool operator==(const Color&, const Color&) = default;

private:
    constexpr Color(float r, float g, float b, float a, Space s) : r_(r), g_(g), b_(b), a_(a), space_(s) {}
    float r_ = 1.0f;
    float g_ = 1.0f;
    float b_ = 1.0f;
    float a_ = 1.0f;
    Space space_ = Space::Srgb;
};

// The sRGB transfer function on one component (values outside [0, 1] extended by sign).
float srgb_to_linear(float c);
float linear_to_srgb(float c);

}  // namespace engine
