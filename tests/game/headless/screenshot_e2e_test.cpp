// The headless screenshot mode run as the game program: the picture is written in
// the format its extension names, and a picture that cannot be written fails the run.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/temp_dir.hpp"

namespace {

struct GameRun {
    int status = -1;
    std::string err;  // standard error
};

// Runs the game in headless mode with `env` ("NAME=value" words) added to its environment.
GameRun run_shot(const std::filesystem::path& out, const std::string& env = "VELMORA_SHOT_WAIT=0") {
    std::string command = "env " + env + " '" + std::string(VELMORA_GAME_EXE) + "' --screenshot '" +
                          out.string() + "' 2>&1 >/dev/null";
    GameRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.err.append(buffer, n);
    }
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Picture {
    int width = 0;
    int height = 0;
};

Picture picture_size(const std::filesystem::path& path) {
    Picture p;
    int channels = 0;
    if (!stbi_info(path.c_str(), &p.width, &p.height, &channels)) {
        return {};
    }
    return p;
}

TEST(ScreenshotProgram, WritesPngAndJpegAt1280By720) {
    test_support::TempDir dir;
    for (const char* name : {"shot.png", "shot.jpg", "shot.JPEG"}) {
        std::filesystem::path out = dir.path() / name;
        GameRun run = run_shot(out);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
        EXPECT_NE(run.err.find("[screenshot] saving " + out.string() + "\n"), std::string::npos) << run.err;
        Picture p = picture_size(out);
        EXPECT_EQ(p.width, 1280) << name;
        EXPECT_EQ(p.height, 720) << name;
    }
    // The file really is in the named format, whatever else it could have been.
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
        GameRun run = run_shot(c.out);
        EXPECT_NE(run.status, 0) << c.why;
        EXPECT_NE(run.err.find("[screenshot] can't save " + c.out.string() + ": "), std::string::npos)
            << c.why << "\n" << run.err;
        EXPECT_FALSE(std::filesystem::exists(c.out)) << c.why;
    }
}

}  // namespace
