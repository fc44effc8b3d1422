// The game program in headless mode on the demo zone: the default character stands
// in front of the camera; with its model missing the game still takes its picture, and
// the long failure a file server gives leaves the HUD readout readable.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION  // once per program, for support/headless_shot.hpp

#include "support/game_program.hpp"
#include "support/headless_shot.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/shell.hpp"

namespace {

namespace fs = std::filesystem;

struct GameRun {
    int status = -1;
    std::string err;
};

GameRun run_shot(const fs::path& out, const fs::path& assets, const char* wait) {
    std::string command = "env VELMORA_NO_UPDATE=1 VELMORA_SHOT_WAIT=" + std::string(wait) +
                          " VELMORA_ASSETS='" + assets.string() + "' '" +
                          test_support::game_program().string() + "' --screenshot '" + out.string() +
                          "' 2>&1 >/dev/null";
    test_support::CommandRun run = test_support::run_command(command);
    return GameRun{run.status, std::move(run.out)};
}

// The game starts with the default character: no "character.json" beside it while the
// test runs; whatever was there comes back afterwards.
class NoSavedCharacter {
public:
    NoSavedCharacter() : path_(test_support::game_program().parent_path() / "character.json") {
        std::ifstream in(path_, std::ios::binary);
        if (in)
            old_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        in.close();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    ~NoSavedCharacter() {
        if (old_)
            std::ofstream(path_, std::ios::binary) << *old_;
    }

private:
    fs::path path_;
    std::optional<std::string> old_;
};

// Pixels in the middle of the picture that have the demo night elf's purple skin, lit
// or in shade: red and blue above green (the sky's red stays below its green).
int skin_pixels(const fs::path& png) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 3);
    if (!pixels)
        return -1;
    int count = 0;
    for (int y = h / 6; y < h * 5 / 6; ++y) {
        for (int x = w * 2 / 5; x < w * 3 / 5; ++x) {
            const unsigned char* p = &pixels[(y * w + x) * 3];
            int r = p[0], g = p[1], b = p[2];
            if (r > g + 5 && b > g + 30)
                ++count;
        }
    }
    stbi_image_free(pixels);
    return count;
}

TEST(CharacterProgram, DefaultCharacterStandsInFrontOfTheCamera) {
    NoSavedCharacter no_saved;
    test_support::TempDir dir;
    fs::path out = dir.path() / "character.png";
    GameRun run = run_shot(out, VELMORA_DEMO_ZONE, "3");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("[viewer] loaded character/nightelf/female/nightelffemale.m2: 5 parts\n"),
              std::string::npos)
        << run.err;
    // The figure is about a third of the picture's height and a tenth of its width.
    EXPECT_GT(skin_pixels(out), 5000) << run.err;
}

TEST(CharacterProgram, MissingModelIsReportedAndTheGameGoesOn) {
    NoSavedCharacter no_saved;
    test_support::TempDir dir;
    // The demo zone's tables without any character model.
    fs::create_directories(dir.path() / "assets");
    fs::copy(fs::path(VELMORA_DEMO_ZONE) / "dbfilesclient", dir.path() / "assets" / "dbfilesclient",
             fs::copy_options::recursive);
    fs::path out = dir.path() / "none.png";
    GameRun run = run_shot(out, dir.path() / "assets", "1");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("[viewer] failed to load character/nightelf/female/nightelffemale.m2: "
                           "character/nightelf/female/nightelffemale.m2: "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(skin_pixels(out), 0);
}

// The demo zone on a loopback file server, twice: whole under "/files/zone", and
// without the default character's model under a longer address, whose failure then
// names the model's whole address.
std::map<std::string, test_support::Reply> demo_zone_replies() {
    std::map<std::string, test_support::Reply> replies;
    const fs::path root = VELMORA_DEMO_ZONE;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        test_support::Reply reply;
        reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string path = fs::relative(entry.path(), root).generic_string();
        replies["/files/zone/" + path] = reply;
        if (path != "character/nightelf/female/nightelffemale.m2")
            replies["/files/zone-served-without-its-night-elf-female/" + path] = std::move(reply);
    }
    return replies;
}

TEST(CharacterProgram, LongFailureOverAFileServerLeavesTheReadoutReadable) {
    NoSavedCharacter no_saved;
    test_support::TempDir dir;
    test_support::LoopbackServer server(demo_zone_replies(), std::chrono::seconds(600));
    struct Run {
        std::string root;
        test_support::Picture shot;
        std::string err;
    } runs[] = {{server.base() + "/zone-served-without-its-night-elf-female", {}, {}},
                {server.base() + "/zone", {}, {}}};
    for (Run& run : runs) {
        // Nothing downloaded by the other run.
        std::error_code ignored;
        fs::remove_all(test_support::game_program().parent_path() / "cache", ignored);
        const fs::path out = dir.path() / "shot.png";
        test_support::ShotRun shot =
            test_support::run_headless_shot(test_support::game_program().string(), out,
                                            "VELMORA_NO_UPDATE=1 VELMORA_SHOT_WAIT=3 "
                                            "VELMORA_SHOT_CAMERA='3.1415927,-0.1,6' VELMORA_ASSETS='" +
                                                run.root + "'");
        ASSERT_EQ(shot.status, 0) << shot.err;
        run.shot = test_support::read_picture(out);
        ASSERT_EQ(run.shot.width, 1280) << shot.err;
        run.err = shot.err;
    }
    const std::string model = "character/nightelf/female/nightelffemale.m2";
    EXPECT_NE(runs[0].err.find("[viewer] failed to load " + model + ": " + runs[0].root + "/" + model +
                               ": http status: 404\n"),
              std::string::npos)
        << runs[0].err;
    EXPECT_NE(runs[1].err.find("[viewer] loaded " + model), std::string::npos) << runs[1].err;

    // The failure's text (over 900 px long) goes on in a second line from x = 180 px,
    // where the loaded model's "Night Elf Female" has none.
    EXPECT_GT(test_support::differing_pixels(runs[0].shot, runs[1].shot, {180, 33, 960, 52}), 100u);
    // Right of x = 960 px, around the readout and over it (on the sky in this view, which
    // the model's absence doesn't change), both pictures are the same: the readout reads
    // as it does when nothing failed.
    EXPECT_LT(test_support::differing_pixels(runs[0].shot, runs[1].shot, {960, 0, 1280, 70}), 10u);
}

}  // namespace
