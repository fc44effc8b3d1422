// The headless game on the demo zone with "VELMORA_SHOT_WALK": the player walks
// forward while the shot waits, so the readout and the view differ from a shot
// where it stands.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/headless_shot.hpp"
#include "support/temp_dir.hpp"

namespace {

// The readout box in the top right corner.
std::size_t differing_readout_pixels(const test_support::Picture& a, const test_support::Picture& b) {
    std::size_t count = 0;
    for (int y = 0; y < 70; ++y) {
        for (int x = 1280 - 330; x < 1280; ++x) {
            const std::uint8_t* p = a.at(x, y);
            const std::uint8_t* q = b.at(x, y);
            count += (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ? 1 : 0;
        }
    }
    return count;
}

TEST(WalkProgram, ShotWalkMovesThePlayer) {
    test_support::TempDir dir;
    std::string zone = "VELMORA_ASSETS='" + std::string(VELMORA_DEMO_ZONE) + "' VELMORA_SHOT_WAIT=3 ";
    test_support::ShotRun standing =
        test_support::run_headless_shot(VELMORA_GAME_EXE, dir.path() / "standing.png", zone);
    test_support::ShotRun walking =
        test_support::run_headless_shot(VELMORA_GAME_EXE, dir.path() / "walking.png", zone + "VELMORA_SHOT_WALK=");
    ASSERT_EQ(standing.status, 0) << standing.err;
    ASSERT_EQ(walking.status, 0) << walking.err;
    test_support::Picture a = test_support::read_picture(dir.path() / "standing.png");
    test_support::Picture b = test_support::read_picture(dir.path() / "walking.png");
    ASSERT_EQ(a.width, 1280);
    ASSERT_EQ(b.width, 1280);
    EXPECT_GT(differing_readout_pixels(a, b), 50u);             // other coordinates in the readout
    EXPECT_GT(test_support::differing_pixels(a, b), 1280u * 7u);  // and another view of the zone
}

}  // namespace
