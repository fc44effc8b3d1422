// The headless mode's settings, camera retargeting and the shot's life: requested
// after the wait, the program ending only once the file is written.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/screenshot.hpp"
#include "program/headless.hpp"
#include "player/orbit/orbit.hpp"
#include "player/walk/walk.hpp"
#include "support/temp_dir.hpp"

namespace {

using Floats = std::vector<float>;

TEST(HeadlessSettings, FloatListKeepsTheNumbersAmongThePieces) {
    struct Case {
        const char* text;
        Floats numbers;
    };
    // The text is split at commas, blanks around a piece are ignored, and a piece that is not
    // wholly a number is dropped without spoiling the rest. So "1 2" gives nothing, as do the
    // hexadecimal "0x10" and the unfinished exponent "1e".
    const Case cases[] = {
        {"0.5, -0.3, 12", {0.5f, -0.3f, 12.0f}},
        {"0.5,x,-0.3,12", {0.5f, -0.3f, 12.0f}},
        {" 1 ,\t2\n", {1.0f, 2.0f}},
        {"1,,2,", {1.0f, 2.0f}},
        {"", {}},
        {",", {}},
        {"+3,1e2,.5,5.,-0", {3.0f, 100.0f, 0.5f, 5.0f, -0.0f}},
        {"0x10,1e,e1,.,1 2,--1", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headless::parse_float_list(c.text), c.numbers) << c.text;
    }
}

TEST(HeadlessSettings, WholeTextMustBeOneNumber) {
    // No trimming happens here: a blank on either side refuses the text, although parse_float_list
    // accepts the same blanks around a piece.
    EXPECT_EQ(headless::parse_f32("3"), 3.0f);
    EXPECT_EQ(headless::parse_f32(" 3"), std::nullopt);
    EXPECT_EQ(headless::parse_f32("3 "), std::nullopt);
    EXPECT_EQ(headless::parse_f32("3s"), std::nullopt);
    EXPECT_TRUE(std::isinf(*headless::parse_f32("-Infinity")));
    // NaN is unequal to itself, so it needs isnan. Both special values parse as numbers here; it
    // is parse_wait that turns them away.
    EXPECT_TRUE(std::isnan(*headless::parse_f32("NaN")));
}

TEST(HeadlessSettings, WaitFallsBackToEightSeconds) {
    struct Case {
        const char* value;
        float wait;
    };
    // Zero is a valid wait, but negative, infinite and NaN values fall back to 8 seconds, as does
    // text that is not exactly one number. The null pointer stands for a variable that is not set.
    const Case cases[] = {
        {nullptr, 8.0f}, {"3", 3.0f},   {" 3", 8.0f},  {"0", 0.0f},  {"2.5", 2.5f},
        {"", 8.0f},      {"inf", 8.0f}, {"NaN", 8.0f}, {"-1", 8.0f}, {"abc", 8.0f},
    };
    for (const Case& c : cases) {
        // The fallback label matters because a null character pointer must not be streamed.
        EXPECT_EQ(headless::parse_wait(c.value), c.wait) << (c.value ? c.value : "unset");
    }
}

TEST(HeadlessSettings, CameraAndPositionNeedExactCounts) {
    EXPECT_EQ(headless::parse_exactly<3>("0.5, -0.3, 12"), (std::array<float, 3>{0.5f, -0.3f, 12.0f}));
    // The count is taken after bad pieces are dropped: four pieces, of which "x" is no number,
    // leave the three wanted.
    EXPECT_EQ(headless::parse_exactly<3>("0.5,x,-0.3,12"), (std::array<float, 3>{0.5f, -0.3f, 12.0f}));
    EXPECT_EQ(headless::parse_exactly<3>("0.5,-0.3"), std::nullopt);
    EXPECT_EQ(headless::parse_exactly<3>(nullptr), std::nullopt);
    EXPECT_EQ(headless::parse_exactly<2>("1,2"), (std::array<float, 2>{1.0f, 2.0f}));
    // Too many numbers refuse the whole value; it is not cut down to the first two.
    EXPECT_EQ(headless::parse_exactly<2>("1,2,3"), std::nullopt);
}

TEST(HeadlessSettings, ReadFromTheEnvironment) {
    ::setenv("VELMORA_SHOT_WAIT", "3", 1);
    ::setenv("VELMORA_SHOT_CAMERA", "0.5, -0.3, 12", 1);
    ::setenv("VELMORA_SHOT_POS", "1,2,3", 1);
    ::setenv("VELMORA_SHOT_WALK", "", 1);
    headless::Shot shot = headless::read_shot_settings("out.png");
    EXPECT_EQ(shot.output_path, "out.png");
    EXPECT_EQ(shot.wait, 3.0f);
    EXPECT_EQ(shot.camera, (std::array<float, 3>{0.5f, -0.3f, 12.0f}));
    // "1,2,3" holds three numbers where a position takes two, so it counts as unset.
    EXPECT_EQ(shot.pos, std::nullopt);
    EXPECT_TRUE(shot.walk_forward);  // an empty value counts
    // The environment has no part in this field; it stays empty until the picture is requested.
    EXPECT_EQ(shot.shot_time, std::nullopt);
    for (const char* name :
         {"VELMORA_SHOT_WAIT", "VELMORA_SHOT_CAMERA", "VELMORA_SHOT_POS", "VELMORA_SHOT_WALK"}) {
        ::unsetenv(name);
    }
    // With the variables removed, a second read gives the defaults, so nothing is carried over
    // from the first.
    headless::Shot plain = headless::read_shot_settings("out.png");
    EXPECT_EQ(plain.wait, 8.0f);
    EXPECT_FALSE(plain.walk_forward);
    EXPECT_EQ(plain.camera, std::nullopt);
}

TEST(HeadlessSettings, ValuesThatAreNoUnicodeTextCountAsUnset) {
    ::setenv("VELMORA_SHOT_CAMERA", "1,2,3,\xff", 1);
    ::setenv("VELMORA_SHOT_POS", "4,5,\xc0\xaf", 1);  // an overlong "/"
    ::setenv("VELMORA_SHOT_WAIT", "3", 1);
    ::setenv("VELMORA_SHOT_WALK", "\xff", 1);
    headless::Shot shot = headless::read_shot_settings("out.png");
    // The byte 0xff never occurs in UTF-8, so the whole value is refused. Merely dropping the bad
    // piece would have left 1, 2, 3, a valid camera.
    EXPECT_EQ(shot.camera, std::nullopt);
    EXPECT_EQ(shot.pos, std::nullopt);
    EXPECT_EQ(shot.wait, 3.0f);
    EXPECT_TRUE(shot.walk_forward);  // only its presence matters
    ::setenv("VELMORA_SHOT_POS", "4,5,\xc3\xa9", 1);  // well-formed text with a piece that is no number
    // The accented letter is valid UTF-8, so the value is split as usual: that piece is dropped
    // and 4 and 5 remain, exactly two.
    EXPECT_EQ(headless::read_shot_settings("out.png").pos, (std::array<float, 2>{4.0f, 5.0f}));
    for (const char* name :
         {"VELMORA_SHOT_WAIT", "VELMORA_SHOT_CAMERA", "VELMORA_SHOT_POS", "VELMORA_SHOT_WALK"}) {
        ::unsetenv(name);
    }
}

// An App with the headless systems on a manual clock, without the renderer: the test
// plays the renderer's part by answering the screenshot request itself.
class ShotLife : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(engine::FrameClock{clock});
        app.add_plugins(engine::TimePlugin{}, engine::AssetPlugin{}, engine::InputPlugin{});
        app.init_asset<engine::Image>();
        headless::Shot shot;
        shot.output_path = (dir.path() / "shot.png").string();
        // A one-second wait puts the request at engine time 1.0, the base for the times used in
        // the tests below.
        shot.wait = 1.0f;
        // This handle is what retarget_cameras gives to window cameras, so the camera test can
        // compare against it.
        shot.image = app.world().resource_mut<engine::Assets<engine::Image>>().write().add(
            engine::render_target_image(headless::SHOT_WIDTH, headless::SHOT_HEIGHT));
        app.insert_resource(std::move(shot));
        app.insert_resource(walk::Player{});
        app.add_systems(engine::Update, {&headless::retarget_cameras, &headless::take_shot});
    }

    // One frame at engine time `seconds`.
    void frame_at(double seconds) {
        // The clock is set to an absolute time rather than advanced, so a test can name the moment
        // of each frame directly.
        clock->set_ns(static_cast<std::uint64_t>(seconds * 1e9));
        app.update();
    }
    // Gives direct access for reading and editing without marking the resource as changed.
    headless::Shot& shot() { return app.world().resource_mut<headless::Shot>().bypass_change_detection(); }
    // The entities are gathered into a list first, so capture can despawn them without altering
    // the world in the middle of a query.
    std::vector<engine::Entity> requests() {
        std::vector<engine::Entity> out;
        for (auto [e, request] : app.world().query<engine::Screenshot>()) {
            out.push_back(e);
        }
        return out;
    }
    // Answers the pending request the way the renderer does.
    void capture() {
        for (engine::Entity e : requests()) {
            engine::Image image;
            image.width = 2;
            image.height = 1;
            // One red and one green pixel, four bytes each: 2 * 1 * 4 = 8 bytes, matching the
            // width and height above.
            image.data = {255, 0, 0, 255, 0, 255, 0, 255};
            // The event is sent to the request's entity, so it has to come before the despawn.
            app.world().trigger(e, engine::ScreenshotCaptured{image});
            app.world().despawn(e);
        }
    }

    test_support::TempDir dir;
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::App app;
};

TEST_F(ShotLife, RequestedOnceAfterTheWaitAndEndsTwoSecondsLaterWhenWritten) {
    frame_at(0.0);
    // Just short of the one-second wait, so no request may exist yet.
    frame_at(0.99);
    EXPECT_TRUE(requests().empty());
    frame_at(1.0);
    ASSERT_EQ(requests().size(), 1u);
    // The engine time of the request is kept, because the delay before ending and the save timeout
    // are both measured from it.
    EXPECT_EQ(shot().shot_time, 1.0f);
    capture();
    // The file is saved while the capture event is handled: no further frame runs between capture
    // and these checks.
    EXPECT_TRUE(shot().written);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "shot.png"));
    // 1.9 seconds after the request: too early to end, and no second request may appear.
    frame_at(2.9);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(app.should_exit(), std::nullopt);
    // 3.0 - 1.0 = 2 seconds after the request, and the file is written, so both conditions for
    // success hold.
    frame_at(3.0);
    EXPECT_EQ(app.should_exit(), engine::AppExit::success());
}

TEST_F(ShotLife, UnwrittenShotNeverEndsWithSuccess) {
    frame_at(0.0);
    frame_at(1.0);
    // 2.5 seconds after the request, so the two-second delay is over and the missing file is what
    // holds the program back.
    frame_at(3.5);
    EXPECT_EQ(app.should_exit(), std::nullopt);  // no picture yet: keeps waiting
    // The timeout runs from the request at 1.0, not from the start of the program.
    frame_at(1.0 + headless::SAVE_TIMEOUT);
    EXPECT_EQ(app.should_exit(), engine::AppExit::error());
}

TEST_F(ShotLife, SaveFailureEndsWithAnError) {
    frame_at(0.0);
    // Two different causes are tried: a folder that does not exist and an extension the saver does
    // not accept.
    for (const char* name : {"missing/shot.png", "shot.bmp"}) {
        shot().output_path = (dir.path() / name).string();
        // Clearing the request time lets the same world ask for a second picture, and clearing the
        // failure makes the check below speak for this round alone.
        shot().shot_time.reset();
        shot().failure.reset();
        frame_at(1.0);
        capture();
        EXPECT_TRUE(shot().failure.has_value()) << name;
        EXPECT_FALSE(shot().written);
    }
    // A failed save ends the program at once: this is 0.1 seconds after the request, well before
    // the two-second delay.
    frame_at(1.1);
    EXPECT_EQ(app.should_exit(), engine::AppExit::error());
}

TEST_F(ShotLife, ForcesPositionWalkAndCameraEveryFrame) {
    shot().pos = std::array<float, 2>{5.0f, -7.0f};
    shot().camera = std::array<float, 3>{0.5f, -0.3f, 60.0f};  // beyond the wheel's limit: kept as given
    shot().walk_forward = true;
    engine::Entity camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
    // The wait is one second, so this frame is before the request: the forced values apply from
    // the start and not just when the picture is taken.
    frame_at(0.0);
    const walk::Player& player = app.world().resource<walk::Player>();
    EXPECT_EQ(player.x, 5.0f);
    EXPECT_EQ(player.z, -7.0f);
    // Walking is forced by holding the W key in the input state, not by moving the player
    // directly.
    EXPECT_TRUE(app.world().resource<engine::ButtonInput<engine::KeyCode>>().pressed(engine::KeyCode::KeyW));
    const viewer::Orbit* orbit = app.world().get<viewer::Orbit>(camera);
    EXPECT_EQ(orbit->yaw, 0.5f);
    EXPECT_EQ(orbit->pitch, -0.3f);
    EXPECT_EQ(orbit->distance, 60.0f);
    EXPECT_EQ(orbit->target, glm::vec3(0, 1, 0));

    // Moves the player away; the next frame must bring x back to 5, which a position applied just
    // once would not do.
    app.world().resource_mut<walk::Player>().write().x = 1.0f;
    frame_at(0.1);
    EXPECT_EQ(app.world().resource<walk::Player>().x, 5.0f);
}

TEST_F(ShotLife, RetargetsWindowCamerasOnly) {
    engine::Handle<engine::Image> own = app.world().resource_mut<engine::Assets<engine::Image>>().write().add(
        engine::render_target_image(64, 64));
    engine::Camera to_window;
    engine::Camera to_image;
    // Its own image and a scale of 2 both differ from what retargeting writes, so an unwanted
    // change would show in either field.
    to_image.target = engine::RenderTarget::to_image(own, 2.0f);
    engine::Entity window_camera = app.world().spawn(to_window);
    engine::Entity image_camera = app.world().spawn(to_image);
    frame_at(0.0);
    const engine::Camera* retargeted = app.world().get<engine::Camera>(window_camera);
    EXPECT_EQ(retargeted->target.kind, engine::RenderTarget::Kind::Image);
    EXPECT_EQ(retargeted->target.image, shot().image);
    // Retargeting sets the scale to 1, so one unit of the camera's target is one pixel of the
    // picture.
    EXPECT_EQ(retargeted->target.scale_factor, 1.0f);
    const engine::Camera* kept = app.world().get<engine::Camera>(image_camera);
    EXPECT_EQ(kept->target.image, own);
    EXPECT_EQ(kept->target.scale_factor, 2.0f);

    // A camera that appears later is retargeted by the next frame.
    engine::Entity late = app.world().spawn(engine::Camera{});
    frame_at(0.1);
    EXPECT_EQ(app.world().get<engine::Camera>(late)->target.image, shot().image);
}

}  // namespace
