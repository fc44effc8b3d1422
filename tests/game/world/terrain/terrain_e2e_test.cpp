// The game program in headless mode on the demo zone: the ground shows. The same shot
// is taken twice, once with the zone and once with the zone's tiles left out; below the
// horizon the two pictures must differ everywhere the probes look.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/game_program.hpp"
#include "support/temp_dir.hpp"
#include "support/shell.hpp"

namespace {

namespace fs = std::filesystem;

// Looking down at the player from behind and above, so the lower half is ground.
constexpr const char* CAMERA = "3.1415927,-0.5,12";

// Runs one shot with `assets` as the asset root; standard error comes back.
std::string run_shot(const fs::path& assets, const fs::path& out) {
    const std::string command =
        "env VELMORA_NO_UPDATE=1 VELMORA_SHOT_WAIT=2 VELMORA_SHOT_CAMERA=" + std::string(CAMERA) +
        " VELMORA_ASSETS='" + assets.string() + "' '" + test_support::game_program().string() +
        "' --screenshot '" + out.string() + "' 2>&1 >/dev/null";
    return test_support::run_command(command).out;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // Mean colour of the 16 x 16 block whose top-left corner is (x, y).
    std::array<int, 3> block(int x, int y) const {
        std::array<int, 3> sum{};
        for (int j = y; j < y + 16; ++j) {
            for (int i = x; i < x + 16; ++i) {
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[(static_cast<std::size_t>(j) * width + i) * 3 + c];
            }
        }
        for (int& s : sum)
            s /= 256;
        return sum;
    }
};

Picture load(const fs::path& path) {
    Picture p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data) {
        p.rgb.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 3);
        stbi_image_free(data);
    }
    return p;
}

// The demo zone without its terrain tiles: every other folder linked in.
fs::path zone_without_tiles(const fs::path& zone, const fs::path& into) {
    for (const fs::directory_entry& e : fs::directory_iterator(zone)) {
        if (e.path().filename() != "world")
            fs::create_directory_symlink(e.path(), into / e.path().filename());
    }
    fs::create_directory(into / "world");
    for (const fs::directory_entry& e : fs::directory_iterator(zone / "world")) {
        if (e.path().filename() != "maps")
            fs::create_directory_symlink(e.path(), into / "world" / e.path().filename());
    }
    return into;
}

TEST(TerrainProgram, GroundShowsInTheHeadlessShot) {
    const fs::path zone = VELMORA_DEMO_ZONE;
    ASSERT_TRUE(fs::exists(zone / "world/maps/kalimdor/kalimdor_30_12.adt"));
    test_support::TempDir dir;
    fs::create_directory(dir.path() / "bare");

    const std::string err = run_shot(zone, dir.path() / "ground.png");
    EXPECT_EQ(err.find("[terrain] "), std::string::npos) << err;
    run_shot(zone_without_tiles(zone, dir.path() / "bare"), dir.path() / "bare.png");

    const Picture ground = load(dir.path() / "ground.png");
    const Picture bare = load(dir.path() / "bare.png");
    ASSERT_EQ(ground.width, 1280) << err;
    ASSERT_EQ(bare.width, 1280);
    // Below the horizon, left and right of the character, above the bottom labels.
    for (int y : {420, 520, 620}) {
        for (int x : {80, 320, 900, 1160}) {
            const auto a = ground.block(x, y);
            const auto b = bare.block(x, y);
            const int difference = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            EXPECT_GT(difference, 40) << "block at " << x << ", " << y;
        }
    }
}

}  // namespace
