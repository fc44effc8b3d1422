// Liquid materials: frame paths and timing, grey levels, tints, the frames thread on
// frame files written here, and the water systems in an App stepped without a GPU.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "qel_blp_test/blp_test_files.hpp"
#include "support/temp_dir.hpp"
#include "world/water/water.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Color;

// One uncompressed 1 × 1 BLP2 frame whose texel is (r, g, b, a).
blp_test::Bytes frame_file(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // The texel bytes go in blue first, so (10, 20, 30, 128) is written as 30, 20, 10, 128, and
    // the loader is expected to hand back the red-first order.
    return blp_test::blp2_file({.compression = 3, .alpha_bits = 8, .width = 1, .height = 1},
                               blp_test::test_palette(), {blp_test::Bytes{b, g, r, a}});
}

// The asset folder of this program: 30 frames each for water, magma and slime (every
// texel (10, 20, 30, 128)); the ocean's frames are missing.
const test_support::TempDir& frames_folder() {
    // Built on the first call and kept until the program ends, because the frame files must still
    // be there when a later test's frames thread reads them.
    static test_support::TempDir dir = [] {
        test_support::TempDir d;
        blp_test::Bytes bytes = frame_file(10, 20, 30, 128);
        for (std::uint8_t kind : {0, 2, 3}) {
            for (std::uint32_t i = 0; i < water::FRAME_COUNT; ++i) {
                // The path comes from frame_path itself, so the files lie where the loader looks
                // for them; the FramePath test checks the templates on their own.
                fs::path path = d.path() / water::frame_path(kind, i);
                fs::create_directories(path.parent_path());
                // The temporary stream closes at the end of this statement, so the file is
                // complete before the next one is begun.
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            }
        }
        return d;
    }();
    return dir;
}
// The comma expression calls set_asset_root while the program's static variables are set up, and
// stores true just to have a value. The root is therefore in place before the first test starts,
// which matters because the listener in game_test_main.cpp puts back after a test the root it
// found before it.
const bool ASSETS_SET = (assets::set_asset_root(frames_folder().path().string()), true);

TEST(FramePath, FillsTheKindsTemplateWithFileNumbersFromOne) {
    struct Case {
        std::uint8_t kind;
        std::uint32_t index;
        const char* path;
    } cases[] = {
        {0, 0, "xtextures/river/lake_a.1.blp"},
        {1, 29, "xtextures/ocean/ocean_h.30.blp"},
        {2, 9, "xtextures/lava/lava.10.blp"},
        {3, 0, "xtextures/slime/slime.1.blp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(water::frame_path(c.kind, c.index), c.path);
    }
}

TEST(FrameIndex, RunsFifteenFramesASecondInATwoSecondLoop) {
    // At 15 frames a second, 1.99 s is 29.85 and cuts to frame 29; 2.5 s is 0.5 s into the second
    // loop, 7.5, so frame 7; 1000 s is 500 whole loops, so frame 0. A negative time gives frame 0
    // and is not wrapped, which would make -1 s frame 15.
    struct Case {
        float elapsed;
        std::uint32_t frame;
    } cases[] = {{0.0f, 0}, {1.99f, 29}, {2.0f, 0}, {2.5f, 7}, {-1.0f, 0}, {1000.0f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(water::frame_index(c.elapsed), c.frame) << c.elapsed;
    }
}

TEST(GreyLevels, ComeFromAlphaOverEveryWholeTexel) {
    engine::Image image;
    // Alpha alone sets the level: 0 gives 150, 255 gives 255, and 128 gives 202, which fits 150 +
    // 105 × 128 / 255 = 202.7 cut to a whole number. The old colours are dropped, alpha becomes
    // 255, and the two spare bytes stay as they are.
    image.data = {9, 9, 9, 0, 9, 9, 9, 128, 9, 9, 9, 255, 1, 2};  // a cut-off texel at the end
    water::to_grey_levels(image);
    EXPECT_EQ(image.data,
              (std::vector<std::uint8_t>{150, 150, 150, 255, 202, 202, 202, 255, 255, 255, 255, 255, 1, 2}));
}

TEST(TintColor, BrightensTheSkysWaterAndOceanColours) {
    lighting::Sky sky = lighting::default_sky();
    lighting::Sky white = sky;
    // White leaves no room to brighten: the water case under it expects 1.0 in the three colour
    // channels, with alpha still 0.75.
    white.colors[8] = white.colors[9] = Color::WHITE;
    struct Case {
        const char* what;
        std::uint8_t kind;
        // A reference, so sky and white must outlive the table; both are locals declared before
        // it.
        const lighting::Sky& sky;
        Color expected;
    } cases[] = {
        {"water", 0, sky, Color::srgba(0.44f, 0.66f, 0.88f, 0.75f)},
        {"ocean", 1, sky, Color::srgba(0.22f, 0.44f, 0.77f, 0.85f)},
        {"water under white", 0, white, Color::srgba(1.0f, 1.0f, 1.0f, 0.75f)},
        {"magma", 2, white, Color::WHITE},
        {"slime", 3, white, Color::srgba(0.8f, 1.0f, 0.8f, 0.85f)},
    };
    for (const auto& c : cases) {
        Color got = water::tint_color(c.kind, c.sky);
        // The channels below are compared as plain numbers, which means something just when both
        // colours are in the same space.
        EXPECT_EQ(got.space(), Color::Space::Srgb) << c.what;
        EXPECT_NEAR(got.r(), c.expected.r(), 1e-5f) << c.what;
        EXPECT_NEAR(got.g(), c.expected.g(), 1e-5f) << c.what;
        EXPECT_NEAR(got.b(), c.expected.b(), 1e-5f) << c.what;
        EXPECT_NEAR(got.a(), c.expected.a(), 1e-5f) << c.what;
    }
}

TEST(FramesThread, HandsOverEachKindThatLoadsAndNamesTheOneThatFails) {
    pending::Cell<water::FrameBatch> cell;
    testing::internal::CaptureStderr();
    // Called directly, not on a thread of its own, so it has finished and its batches are in the
    // cell when take_all runs.
    water::frames_thread(cell);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[water] Ocean frames: xtextures/ocean/ocean_h.1.blp: "), std::string::npos) << err;
    std::vector<water::FrameBatch> batches = cell.take_all();
    ASSERT_EQ(batches.size(), 3u);
    // The failed kind leaves no empty batch behind, and the others keep their order.
    const std::uint8_t kinds[] = {0, 2, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batches[i].kind, kinds[i]);
        ASSERT_EQ(batches[i].frames.size(), 30u);
    }
    // Water frames turn grey from their alpha; magma and slime keep their colours.
    EXPECT_EQ(batches[0].frames[29].data, (std::vector<std::uint8_t>{202, 202, 202, 255}));
    EXPECT_EQ(batches[1].frames[0].data, (std::vector<std::uint8_t>{10, 20, 30, 128}));
    EXPECT_EQ(batches[2].frames[0].data, (std::vector<std::uint8_t>{10, 20, 30, 128}));
}

// ------------------------------------------------------------ the systems

struct TestApp {
    engine::App app;
    // Shared with the app's FrameClock, so advancing it here moves the time that the next update
    // sees.
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::World& world() { return app.world(); }
    const water::WaterMaterials& water() { return world().resource<water::WaterMaterials>(); }
    // Follows the handle stored by the setup system and dereferences the result unchecked, so call
    // it after the first update, when the materials exist.
    const engine::StandardMaterial& material(std::uint8_t kind) {
        return *world().resource<engine::Assets<engine::StandardMaterial>>().get(water().material(kind));
    }
};

// The engine pieces the water needs; `with_plugin` adds the plugin and its frames
// thread, otherwise the systems run on a cell the test fills.
void build(TestApp& t, bool with_plugin) {
    t.app.insert_resource(engine::FrameClock{t.clock});
    t.app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::AssetPlugin{});
    t.app.init_asset<engine::Mesh>();
    t.app.init_asset<engine::StandardMaterial>();
    if (with_plugin) {
        t.app.add_plugins(water::WaterPlugin{});
    } else {
        // Without the plugin no thread is started; a test pushes batches into this cell itself,
        // which makes their arrival exact.
        t.app.insert_resource(water::Pending{});
        t.app.add_systems(engine::Startup, &water::setup);
        t.app.add_systems(engine::Update, {&water::receive_frames, &water::animate});
    }
}

// Frame i's one pixel has red first + i.
std::vector<engine::Image> numbered_frames(std::size_t count, std::uint8_t first = 0) {
    std::vector<engine::Image> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        frames[i].width = frames[i].height = 1;
        // The cast wraps past 255, so first + count must stay within 256 for the frames to be told
        // apart; 100 + 30 does.
        frames[i].data = {static_cast<std::uint8_t>(first + i), 0, 0, 255};
    }
    return frames;
}

// The frame number shown on a kind's material (the pixel's red byte), none without texture.
std::optional<int> shown_frame(TestApp& t, std::uint8_t kind) {
    const auto& texture = t.material(kind).base_color_texture;
    const engine::Image* image = t.world().resource<engine::Assets<engine::Image>>().get(texture);
    return image ? std::optional<int>(image->data[0]) : std::nullopt;
}

TEST(WaterScene, FourPlainMaterialsFromTheFirstFrame) {
    TestApp t;
    build(t, false);
    t.app.update();
    ASSERT_EQ(t.water().materials.size(), 4u);
    // Nothing was pushed, so the materials must be usable on their tint alone.
    EXPECT_TRUE(t.water().frames.empty());
    lighting::Sky sky = lighting::default_sky();
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
        const engine::StandardMaterial& m = t.material(kind);
        EXPECT_EQ(m.base_color, water::tint_color(kind, sky));
        EXPECT_EQ(m.alpha_mode, kind == 2 ? engine::AlphaMode::Opaque : engine::AlphaMode::Blend);
        EXPECT_TRUE(m.double_sided);
        EXPECT_TRUE(m.unlit);
        EXPECT_TRUE(m.fog_enabled);
        EXPECT_FALSE(m.cull_mode);
        EXPECT_FALSE(m.base_color_texture.is_valid());
        EXPECT_FLOAT_EQ(m.perceptual_roughness, 0.5f);
        EXPECT_FLOAT_EQ(m.reflectance, 0.5f);
    }
}

TEST(WaterScene, ArrivedFramesPlayAtTheClocksFrame) {
    TestApp t;
    build(t, false);
    t.app.update();  // elapsed 0
    // This is a copy of the cell, yet what is pushed into it reaches the systems, because copies
    // share their contents.
    pending::Cell<water::FrameBatch> cell = t.world().resource<water::Pending>().cell;
    cell.push({2, numbered_frames(30)});
    cell.push({3, numbered_frames(5)});  // too few for most frames: left as it is then
    t.clock->advance_ns(2'500'000'000);  // 2.5 s: frame 7
    t.app.update();
    EXPECT_EQ(t.water().frames.at(2).size(), 30u);
    EXPECT_EQ(shown_frame(t, 2), 7);
    EXPECT_EQ(shown_frame(t, 3), std::nullopt);
    EXPECT_EQ(shown_frame(t, 0), std::nullopt);

    // 4.03 s is 0.03 s into the third loop: 0.45, so frame 0. Kind 3 has that frame among its five
    // and gets its first texture now.
    t.clock->advance_ns(1'530'000'000);  // 4.03 s: frame 0
    t.app.update();
    EXPECT_EQ(shown_frame(t, 2), 0);
    EXPECT_EQ(shown_frame(t, 3), 0);

    // A second batch of a kind replaces the first.
    cell.push({2, numbered_frames(30, 100)});
    // The clock has not moved, so the frame number is still 0; the material must switch to the new
    // batch all the same.
    t.app.update();
    EXPECT_EQ(shown_frame(t, 2), 100);
}

TEST(WaterScene, TintRecoloursWithoutTouchingTextures) {
    TestApp t;
    build(t, false);
    t.app.update();
    pending::Cell<water::FrameBatch> cell = t.world().resource<water::Pending>().cell;
    cell.push({0, numbered_frames(30)});
    t.app.update();
    lighting::Sky white = lighting::default_sky();
    white.colors[8] = white.colors[9] = Color::WHITE;
    t.world().run_system_with(&water::tint, white);
    EXPECT_EQ(t.material(0).base_color, Color::srgba(1.0f, 1.0f, 1.0f, 0.75f));
    EXPECT_EQ(shown_frame(t, 0), 0);
    EXPECT_EQ(t.material(2).base_color, Color::WHITE);
}

TEST(WaterScene, WhenOceanFramesFailTheOtherKindsStillAnimate) {
    TestApp t;
    build(t, true);
    // The frames thread reads this program's folder; wait for the three kinds it has.
    t.app.update();
    // Gives the thread at most 2000 waits of 5 ms, about 10 s, so a load that never completes
    // fails the check below instead of hanging the program.
    for (int frame = 0; frame < 2000 && t.water().frames.size() < 3; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t.app.update();
    }
    ASSERT_EQ(t.water().frames.size(), 3u);
    EXPECT_FALSE(t.water().frames.contains(1));
    for (std::uint8_t kind : {0, 2, 3}) {
        EXPECT_TRUE(t.material(kind).base_color_texture.is_valid()) << int(kind);
    }
    EXPECT_FALSE(t.material(1).base_color_texture.is_valid());
}

}  // namespace
