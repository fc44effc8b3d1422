// The ground of the demo zone is watertight: the game program in headless mode, looking
// from several sides at the chunk and tile seams south of the start, shows no pixel of
// the sky inside the ground. Below the horizon the dome has one colour, so a crack
// between two chunks shows as a pixel of exactly that colour with ground all around it.
// And at the zone's edge, where no seam is, nothing hangs below the ground.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "support/headless_shot.hpp"

#include "data/assets/assets.hpp"
#include "support/game_program.hpp"
#include "support/temp_dir.hpp"
#include "world/lighting/lighting.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Picture;

// The demo zone's sky, read through the game's own loader.
tl::expected<lighting::Sky, std::string> demo_sky() {
    assets::set_asset_root(VELMORA_DEMO_ZONE);
    testing::internal::CaptureStderr();
    auto sky = lighting::load_sky();
    testing::internal::GetCapturedStderr();
    return sky;
}

struct View {
    const char* pos;  // player x, z: on or beside a seam
    const char* camera;  // yaw, pitch, distance of the orbit camera
};

// The demo zone from `view`, taken by the game program into `dir`.
Picture take_shot(const fs::path& dir, const View& view) {
    const fs::path out = dir / "shot.png";
    fs::remove(out);
    const test_support::ShotRun run = test_support::run_headless_shot(
        test_support::game_program().string(), out,
        "VELMORA_NO_UPDATE=1 VELMORA_ASSETS='" + std::string(VELMORA_DEMO_ZONE) +
            "' VELMORA_SHOT_WAIT=4 VELMORA_SHOT_POS='" + view.pos + "' VELMORA_SHOT_CAMERA='" + view.camera +
            "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return test_support::read_picture(out);
}

// Around the seams some 170 yd south of the start: the seam between tiles (30, 12) and
// (30, 13) runs at scene z -177.97, chunk seams every 33.3 yd across and along it. The
// camera looks down steeply enough that no sky lies above the ground in the picture,
// from four sides and two heights.
constexpr View VIEWS[] = {
    {"34.2,-160", "1.3,-0.45,25"},     {"34.2,-160", "2.6,-0.45,25"},
    {"34.2,-160", "5.2,-0.45,25"},     {"34.2,-160", "1.3,-0.8,40"},
    {"0.87,-177.97", "1.3,-0.45,25"},  {"0.87,-177.97", "3.9,-0.45,25"},
    {"0.87,-177.97", "5.2,-0.45,25"},  {"0.87,-177.97", "5.2,-0.8,40"},
    {"-20,-190", "0,-0.45,25"},        {"-20,-190", "3.9,-0.45,25"},
    {"-20,-190", "5.2,-0.45,25"},      {"-20,-190", "3.9,-0.8,40"},
};

// Two colours alike in every channel (within 3).
bool alike(const std::uint8_t* a, const std::uint8_t* b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > 3) {
            return false;
        }
    }
    return true;
}

// Whether a pixel has the dome's colour below the horizon.
bool is_sky(const Picture& p, int x, int y, const std::array<std::uint8_t, 4>& sky) {
    return alike(p.at(x, y), sky.data());
}

struct Count {
    std::size_t sky = 0;  // pixels of the sky colour
    std::size_t inside = 0;  // of those, with ground around them
    std::string first;  // where the first of those lies
};

// A sky pixel lies inside the ground when at least six of the eight pixels two steps
// away from it in the eight directions are not sky: a crack along a seam is a line
// at most, so only the two pixels along it may be sky too.
Count sky_inside_ground(const Picture& p, const std::array<std::uint8_t, 4>& sky) {
    constexpr int STEPS[8][2] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0}, {2, 0}, {-2, 2}, {0, 2}, {2, 2}};
    Count count;
    for (int y = 2; y < p.height - 2; ++y) {
        for (int x = 2; x < p.width - 2; ++x) {
            if (!is_sky(p, x, y, sky)) {
                continue;
            }
            ++count.sky;
            int ground = 0;
            for (const auto& [dx, dy] : STEPS) {
                ground += !is_sky(p, x + dx, y + dy, sky);
            }
            if (ground >= 6 && count.inside++ == 0) {
                count.first = std::to_string(x) + ", " + std::to_string(y);
            }
        }
    }
    return count;
}

TEST(DemoZoneSeams, NoSkyShowsThroughTheGroundAlongTheSeams) {
    auto sky = demo_sky();
    ASSERT_TRUE(sky) << sky.error();
    const std::array<std::uint8_t, 4> below_horizon = sky->colors[6].to_srgba_u8();
    test_support::TempDir dir;
    std::size_t total = 0;
    for (const View& view : VIEWS) {
        SCOPED_TRACE(testing::Message() << "player " << view.pos << ", camera " << view.camera);
        const Picture picture = take_shot(dir.path(), view);
        ASSERT_EQ(picture.width, 1280);
        ASSERT_EQ(picture.height, 720);
        const Count count = sky_inside_ground(picture, below_horizon);
        // The zone is in: the picture is ground, not the empty dome.
        EXPECT_LT(count.sky, std::size_t{1280} * 720 / 20);
        EXPECT_EQ(count.inside, 0u) << "the first at " << count.first;
        total += count.inside;
    }
    EXPECT_EQ(total, 0u);
}

struct EdgeColumns {
    std::size_t seen = 0;  // columns with the sky below the ground's lower edge
    std::size_t banded = 0;  // of those, with a band hanging there
    int first = -1;  // the first banded column
};

// A skirt is a wall under its border edge whose texture coordinate and normal are the
// edge's own all the way down, so each picture column shows it as one colour from top to
// bottom. Per column, from the row above the buttons upward: the sky, then the ground's
// lowest pixel; the column is banded when `band` pixels above that one are alike too.
EdgeColumns columns_under_the_edge(const Picture& p, const std::array<std::uint8_t, 4>& sky, int band) {
    constexpr int BELOW = 650;  // above the buttons at the bottom
    EdgeColumns out;
    for (int x = 0; x < p.width; ++x) {
        int y = BELOW;
        while (y > 0 && is_sky(p, x, y, sky)) {
            --y;
        }
        if (y == BELOW || y < band) {
            continue;
        }
        ++out.seen;
        int run = 0;
        while (run < band && alike(p.at(x, y - run), p.at(x, y - run - 1))) {
            ++run;
        }
        if (run == band && out.banded++ == 0) {
            out.first = x;
        }
    }
    return out;
}

// Past the zone's edge no tile comes and no crack is to be closed, so the ground ends
// there with nothing below it. From outside the western edge (scene x 767.5), 7.5 yd
// beyond the player, the camera looks down at it across some 16 yd: a skirt, 1 yd tall,
// would hang about 40 pixels below the edge right across the picture. Only a skirt
// between two chunks of one tile may meet the edge end-on, in a few columns.
TEST(DemoZoneSeams, NothingHangsBelowTheZonesEdge) {
    auto sky = demo_sky();
    ASSERT_TRUE(sky) << sky.error();
    const std::array<std::uint8_t, 4> below_horizon = sky->colors[6].to_srgba_u8();
    test_support::TempDir dir;
    const Picture picture = take_shot(dir.path(), {"760,0", "1.5708,-0.3,25"});
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 720);
    const EdgeColumns columns = columns_under_the_edge(picture, below_horizon, 20);
    // The zone is in, its edge seen across the picture with the sky below.
    EXPECT_GT(columns.seen, std::size_t{1280} * 8 / 10);
    EXPECT_LT(columns.banded, columns.seen / 10) << "the first in column " << columns.first;
}

}  // namespace
