// The sky of the demo zone in the game's headless screenshot: the game picks the zone's
// local light, and the picture's sky shows the dome coloured from that light's bands.
// Expected colours come from the demo's own tables read through the game's loader.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "data/assets/assets.hpp"
#include "layout.hpp"
#include "support/game_program.hpp"
#include "support/temp_dir.hpp"
#include "support/shell.hpp"
#include "world/lighting/lighting.hpp"

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr float FOV = 0.7853982f;  // the cameras' vertical field of view
constexpr float PITCH = 1.5f;  // the orbit camera below its target, looking up

struct Shot {
    int status = -1;
    std::string err;
    std::vector<std::uint8_t> rgb;  // WIDTH × HEIGHT × 3, empty when no picture
};

Shot take_shot(const std::filesystem::path& out, const std::string& env) {
    std::string command = "env VELMORA_ASSETS='" + std::string(VELMORA_DEMO_ZONE) + "' VELMORA_NO_UPDATE=1 " +
                          env + " '" + test_support::game_program().string() + "' --screenshot '" +
                          out.string() + "' 2>&1 >/dev/null";
    Shot shot;
    test_support::CommandRun run = test_support::run_command(command);
    shot.status = run.status;
    shot.err = std::move(run.out);
    int w = 0, h = 0, channels = 0;
    if (stbi_uc* pixels = stbi_load(out.c_str(), &w, &h, &channels, 3)) {
        if (w == WIDTH && h == HEIGHT) {
            shot.rgb.assign(pixels, pixels + std::size_t{WIDTH} * HEIGHT * 3);
        }
        stbi_image_free(pixels);
    }
    return shot;
}

// The height on the unit dome seen through pixel (x, y) of the camera pitched up by
// PITCH with yaw 0 (it looks along (0, sin p, -cos p) with +Y as up).
float dome_height_at(int x, int y) {
    float t = std::tan(FOV / 2);
    float sx = ((x + 0.5f) / (WIDTH / 2.0f) - 1.0f) * t * WIDTH / HEIGHT;
    float sy = (1.0f - (y + 0.5f) / (HEIGHT / 2.0f)) * t;
    glm::vec3 forward(0, std::sin(PITCH), -std::cos(PITCH));
    glm::vec3 up(0, std::cos(PITCH), std::sin(PITCH));
    glm::vec3 right(1, 0, 0);
    return glm::normalize(forward + sx * right + sy * up).y;
}

// The demo zone's sky, read through the game's own loader.
tl::expected<lighting::Sky, std::string> demo_sky() {
    assets::set_asset_root(VELMORA_DEMO_ZONE);
    testing::internal::CaptureStderr();
    auto sky = lighting::load_sky();
    testing::internal::GetCapturedStderr();
    return sky;
}

const std::uint8_t* pixel(const Shot& shot, int x, int y) {
    return &shot.rgb[(static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)) * 3];
}

// The largest channel difference between a pixel and a colour.
int difference(const std::uint8_t* rgb, const std::array<std::uint8_t, 4>& color) {
    int most = 0;
    for (int c = 0; c < 3; ++c) {
        most = std::max(most, std::abs(int(rgb[c]) - int(color[c])));
    }
    return most;
}

TEST(SkyOfTheDemoZone, TopOfThePictureShowsTheZoneLightsZenith) {
    auto sky = demo_sky();
    ASSERT_TRUE(sky) << sky.error();
    ASSERT_NE(sky->colors[2], lighting::default_sky().colors[2]);

    test_support::TempDir dir;
    Shot shot = take_shot(dir.path() / "sky.png",
                          "VELMORA_SHOT_WAIT=2 VELMORA_SHOT_CAMERA=0," + std::to_string(PITCH) + ",20");
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_NE(
        shot.err.find("[lighting] light params " + std::to_string(demo::layout::ZONE_LIGHT_PARAMS) + "\n"),
        std::string::npos)
        << shot.err;
    EXPECT_EQ(shot.err.find("[lighting] failed"), std::string::npos) << shot.err;
    EXPECT_EQ(shot.err.find("[water]"), std::string::npos) << shot.err;
    ASSERT_FALSE(shot.rgb.empty());

    auto zenith = sky->colors[2].to_srgba_u8();
    const int probes[][2] = {{640, 4}, {420, 200}, {860, 200}};
    for (const auto& [x, y] : probes) {
        float height = dome_height_at(x, y);
        ASSERT_GT(height, 0.9f) << "probe " << x << "," << y << " should look near the zenith";
        auto expected = lighting::dome_color(*sky, height).to_srgba_u8();
        const std::uint8_t* got = pixel(shot, x, y);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], expected[c], 6) << "probe " << x << "," << y << " channel " << c;
            EXPECT_NEAR(got[c], zenith[c], 12) << "probe " << x << "," << y << " channel " << c;
        }
    }
}

TEST(SkyOfTheDemoZone, DistantGroundFadesIntoTheFogColour) {
    auto sky = demo_sky();
    ASSERT_TRUE(sky) << sky.error();
    auto fog = sky->colors[7].to_srgba_u8();
    // Fully fogged ground must be told from the dome behind it.
    ASSERT_GT(difference(sky->colors[6].to_srgba_u8().data(), fog), 6);

    // From high above the origin, looking down over the zone to its far hills: the
    // ground between the fog's end and the dome is drawn in the fog colour itself.
    test_support::TempDir dir;
    Shot shot = take_shot(dir.path() / "fog.png", "VELMORA_SHOT_WAIT=6 VELMORA_SHOT_CAMERA=0,-0.3,100");
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_FALSE(shot.rgb.empty());
    for (int x : {100, 400, 900}) {
        int fogged = -1;
        for (int y = 0; y < HEIGHT / 2 && fogged < 0; ++y) {
            if (difference(pixel(shot, x, y), fog) <= 3) {
                fogged = y;
            }
        }
        ASSERT_GE(fogged, 0) << "column " << x << ": no distant ground in the fog colour";
        // Nearer ground, further down the picture, shows more and more of its own colour.
        int below = difference(pixel(shot, x, fogged + 80), fog);
        int near = difference(pixel(shot, x, HEIGHT - 60), fog);
        EXPECT_GT(below, 3) << "column " << x;
        EXPECT_GT(near, 40) << "column " << x;
    }
}

}  // namespace
