// The HUD text in the game program's headless shot of the demo zone, in a view whose
// last 3D draw is the lake's water: a transparent surface with a mipmapped texture,
// which leaves a mipmapped sampler on the first texture unit when the UI is painted.
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION  // once per program, for support/headless_shot.hpp

#include "support/game_program.hpp"
#include "support/headless_shot.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::Picture;
using test_support::Region;

// Pixels of `region` whose three channels are all at least `floor`.
int bright_pixels(const Picture& p, Region region, int floor) {
    int count = 0;
    for (int y = region.y0; y < region.y1; ++y) {
        for (int x = region.x0; x < region.x1; ++x) {
            const std::uint8_t* c = p.at(x, y);
            count += c[0] >= floor && c[1] >= floor && c[2] >= floor;
        }
    }
    return count;
}

TEST(HudProgram, ReadoutTextShowsWhenWaterIsDrawnLast) {
    test_support::TempDir dir;
    const auto out = dir.path() / "lake.png";
    // The player on the lake's eastern part, the camera behind, looking down across it.
    const std::string env = "VELMORA_ASSETS='" + std::string(VELMORA_DEMO_ZONE) +
                            "' VELMORA_NO_UPDATE=1 VELMORA_SHOT_WAIT=2 VELMORA_SHOT_POS='250,-60' "
                            "VELMORA_SHOT_CAMERA='3.1415927,-0.4,12'";
    test_support::ShotRun run = test_support::run_headless_shot(test_support::game_program(), out, env);
    ASSERT_EQ(run.status, 0) << run.err;
    Picture shot = test_support::read_picture(out);
    ASSERT_EQ(shot.width, 1280) << run.err;

    // The water is in the picture (light blue below the player), so it was drawn.
    const std::uint8_t* water = shot.at(300, 600);
    EXPECT_GT(water[2], water[0] + 30) << int(water[0]) << " " << int(water[1]) << " " << int(water[2]);
    // The readout's white glyphs, not only its dark box, are there.
    EXPECT_GT(bright_pixels(shot, test_support::READOUT_BOX, 200), 150);
}

}  // namespace
