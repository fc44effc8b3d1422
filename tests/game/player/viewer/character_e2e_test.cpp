// The game program in headless mode on the demo zone: the default character stands
// in front of the camera; with its model missing the game still takes its picture.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/game_program.hpp"
#include "support/temp_dir.hpp"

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
    GameRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.err.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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

}  // namespace
