// Colour values: encodings, conversion and mixing.
#include "engine/core/color.hpp"

#include <gtest/gtest.h>

using namespace engine;

namespace {

TEST(Color, ConversionFollowsTheSrgbCurveBothWays) {
    struct Case {
        float srgb;
        float linear;
    };
    for (Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.21404114f}, Case{0.04045f, 0.0031308f},
                   Case{0.8f, 0.6038274f}}) {
        Color s = Color::srgba(c.srgb, c.srgb, c.srgb, 0.25f);
        Color l = s.to_linear();
        EXPECT_EQ(l.space(), Color::Space::Linear);
        EXPECT_NEAR(l.r(), c.linear, 1e-6f) << c.srgb;
        EXPECT_FLOAT_EQ(l.a(), 0.25f);  // alpha is never curved
        EXPECT_NEAR(l.to_srgb().g(), c.srgb, 1e-6f) << c.srgb;
    }
    EXPECT_EQ(Color::WHITE.to_srgba_u8(), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST(Color, MixIsComponentWiseInTheFirstColoursEncoding) {
    Color a = Color::srgb(1.0f, 0.0f, 0.5f);
    Color b = Color::srgba(0.0f, 1.0f, 0.5f, 0.0f);
    Color m = a.mix(b, 0.3f);
    EXPECT_EQ(m.space(), Color::Space::Srgb);
    EXPECT_FLOAT_EQ(m.r(), 0.7f);
    EXPECT_FLOAT_EQ(m.g(), 0.3f);
    EXPECT_FLOAT_EQ(m.b(), 0.5f);
    EXPECT_FLOAT_EQ(m.a(), 0.7f);

    // Linear black mixed into an sRGB colour: black converts first (still 0).
    Color dark = Color::srgb(0.6f, 0.6f, 0.6f).mix(Color::linear_rgba(0, 0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(dark.r(), 0.3f);
    // An sRGB colour mixed into a linear one is linearised first.
    Color lin = Color::linear_rgb(0, 0, 0).mix(Color::srgb(0.5f, 0.5f, 0.5f), 1.0f);
    EXPECT_NEAR(lin.r(), 0.21404114f, 1e-6f);
}

}  // namespace
