// The headless screenshot mode run as the game program: the picture is written in
// the format its extension names, a picture that cannot be written fails the run,
// and the forced camera, position and walk change what the demo zone's picture shows.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION  // once per program, for support/headless_shot.hpp

#include "support/game_program.hpp"
#include "support/headless_shot.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_picture;

test_support::ShotRun run_shot(const std::filesystem::path& out,
                               const std::string& env = "VELMORA_SHOT_WAIT=0") {
    return test_support::run_headless_shot(test_support::game_program(), out, env);
}

// The demo zone, with time for its tiles to arrive.
std::string on_demo_zone(const std::string& more) {
    return "VELMORA_ASSETS='" + std::string(VELMORA_DEMO_ZONE) + "' VELMORA_SHOT_WAIT=2 " + more;
}

TEST(ScreenshotProgram, WritesPngAndJpegAt1280By720) {
    test_support::TempDir dir;
    for (const char* name : {"shot.png", "shot.jpg", "shot.JPEG"}) {
        std::filesystem::path out = dir.path() / name;
        test_support::ShotRun run = run_shot(out);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
        EXPECT_NE(run.err.find("[screenshot] saving " + out.string() + "\n"), std::string::npos) << run.err;
        test_support::Picture p = read_picture(out);
        EXPECT_EQ(p.width, 1280) << name;
        EXPECT_EQ(p.height, 720) << name;
    }
    // The file really is in the named format.
    std::FILE* jpeg = std::fopen((dir.path() / "shot.jpg").c_str(), "rb");
    ASSERT_NE(jpeg, nullptr);
    unsigned char magic[2] = {};
    EXPECT_EQ(std::fread(magic, 1, 2, jpeg), 2u);
    std::fclose(jpeg);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
}

TEST(ScreenshotProgram, UnwritablePictureFailsWithAMessage) {
    test_support::TempDir dir;
    struct Case {
        std::filesystem::path out;
        const char* why;
    };
    const Case cases[] = {
        {dir.path() / "missing" / "shot.png", "missing folder"},
        {dir.path() / "shot.bmp", "unknown extension"},
    };
    for (const Case& c : cases) {
        test_support::ShotRun run = run_shot(c.out);
        EXPECT_NE(run.status, 0) << c.why;
        EXPECT_NE(run.err.find("[screenshot] can't save " + c.out.string() + ": "), std::string::npos)
            << c.why << "\n"
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(c.out)) << c.why;
    }
}

TEST(ScreenshotProgram, ForcedCameraPositionAndWalkChangeThePicture) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        const char* env;
    };
    const Case cases[] = {
        {"plain.png", ""},
        {"camera.png", "VELMORA_SHOT_CAMERA='0.5, -0.6, 12'"},
        {"pos.png", "VELMORA_SHOT_POS='40,-25'"},
        {"walk.png", "VELMORA_SHOT_WALK="},  // present, even empty: the player walks forward
    };
    std::vector<test_support::Picture> pictures;
    for (const Case& c : cases) {
        test_support::ShotRun run = run_shot(dir.path() / c.name, on_demo_zone(c.env));
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        pictures.push_back(read_picture(dir.path() / c.name));
        ASSERT_EQ(pictures.back().width, 1280) << c.name;
    }
    // Another camera shows the scene from elsewhere; another position, or walking,
    // takes the player (and the camera with it) elsewhere and the readout says where.
    EXPECT_GT(test_support::differing_pixels(pictures[0], pictures[1]), 1280u * 720u / 100u);
    EXPECT_GT(test_support::differing_pixels(pictures[0], pictures[2], test_support::READOUT_BOX), 50u);
    EXPECT_GT(test_support::differing_pixels(pictures[0], pictures[3], test_support::READOUT_BOX), 50u);
}

}  // namespace
