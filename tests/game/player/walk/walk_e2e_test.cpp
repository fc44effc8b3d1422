// The headless game on the demo zone with "VELMORA_SHOT_WALK": the player walks
// forward while the shot waits, so the readout differs from a shot where it stands.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION  // once per program, for support/headless_shot.hpp

#include "support/headless_shot.hpp"
#include "support/temp_dir.hpp"

namespace {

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
    // The readout shows other coordinates.
    EXPECT_GT(test_support::differing_pixels(a, b, test_support::READOUT_BOX), 50u);
}

}  // namespace
