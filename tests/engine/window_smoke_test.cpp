// The windowed path end to end: a real window (under Xvfb when no display is
// set) opens, draws frames, gets an icon, takes a screenshot and closes,
// which ends the app.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/events.hpp"
#include "engine/input/input.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"

#include "window/native_window.hpp"

// Under the sanitizers: the X11 and GLX libraries and D-Bus keep allocations
// until the process ends, which the leak checker would report as ours.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace engine {
namespace {

// Set in the environment of the copy that the test starts under xvfb-run. A copy that finds it set
// but still has no DISPLAY skips, so one re-run cannot start another.
constexpr char UNDER_XVFB[] = "VELMORA_TEST_UNDER_XVFB";

// Filled in by drive while the app runs and read by the test body once run() has returned. The
// defaults stand for "did not happen", so a step that is not reached fails its check at the end.
struct Observed {
    int frames = 0;
    bool native_window_seen = false;
    bool icon_refused = false;
    std::optional<Image> shot;
    std::pair<std::uint32_t, std::uint32_t> physical_size;
    std::optional<glm::vec2> cursor_after_warp;
};

// A 10 x 10 quad at z = 0, seen from z = 3, covers the middle of the picture. Unlit and without
// tonemapping, its red reaches the screenshot as exactly 255, 0, which the centre pixel check
// relies on.
void spawn_scene(World& world) {
    Commands cmd = world.commands();
    Mesh quad;
    quad.positions = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    StandardMaterial red;
    red.unlit = true;
    red.base_color = Color::srgb(1, 0, 0);
    cmd.spawn(
        Mesh3d{world.resource_mut<Assets<Mesh>>().write().add(quad)},
        MeshMaterial3d<StandardMaterial>{world.resource_mut<Assets<StandardMaterial>>().write().add(red)});
    cmd.spawn(Camera3d{}, Transform::from_xyz(0, 0, 3), Tonemapping::None);
}

// Frame by frame: set the icon, take a screenshot, then ask to close the window.
void drive(World& world) {
    // Counted before the early return below, so frames without a primary window also move towards
    // the limit of 100.
    Observed& seen = world.resource_mut<Observed>().write();
    ++seen.frames;
    auto primary = world.single<Window>(With<PrimaryWindow>{});
    if (!primary) {
        return;
    }
    Entity window = std::get<0>(*primary);
    // Looking up the native window is no change to the resource, so it is not marked as one.
    NativeWindow* native = world.resource_mut<NativeWindows>().bypass_change_detection().get(window);
    if (native && !seen.native_window_seen) {
        // The flag makes this block run once, on the first frame that has a native window. A 4 x 4
        // icon needs 4 * 4 * 4 = 64 bytes, so 10 must be refused.
        seen.native_window_seen = true;
        seen.icon_refused = !Icon::from_rgba(std::vector<std::uint8_t>(10), 4, 4).has_value();
        auto icon = Icon::from_rgba(std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16);
        world.get_mut<Window>(window).write().icon = std::make_shared<const Icon>(std::move(*icon));
    }
    if (seen.frames == 3) {
        // The spawn and the observer go through the same command queue in this order, so the
        // observer finds its entity. It looks Observed up again through the World it is given, as
        // it may run after this call has returned.
        Entity shot = world.commands().spawn(Screenshot::primary_window()).id();
        world.commands().entity(shot).observe<ScreenshotCaptured>(
            [](World& w, Entity, const ScreenshotCaptured& captured) {
                w.resource_mut<Observed>().write().shot = captured.image;
            });
    }
    // Lock and hide the cursor, then free it again and put it back.
    if (seen.frames == 4) {
        Window& w = world.get_mut<Window>(window).write();
        w.cursor_options = CursorOptions{false, CursorGrabMode::Locked};
    }
    if (seen.frames == 5) {
        Window& w = world.get_mut<Window>(window).write();
        w.cursor_options = CursorOptions{true, CursorGrabMode::None};
        // Logical coordinates, read back on frame 6. The grab is released in the same write.
        w.set_cursor_position(glm::vec2(40, 30));
    }
    if (seen.frames == 6) {
        const Window* w = world.get<Window>(window);
        seen.physical_size = {w->physical_width(), w->physical_height()};
        seen.cursor_after_warp = w->cursor_position();
        // Sent last, after the size and cursor were read, because closing takes the window away.
        world.send_event(WindowCloseRequested{window});
    }
    // Without this limit a close that is ignored would leave run() looping and the test hanging.
    if (seen.frames > 100) {
        request_exit(world, AppExit::error(3));  // the close did not end the app
    }
}

TEST(WindowSmokeTest, OpensDrawsTakesAScreenshotAndClosesOnRequest) {
    if (!std::getenv("DISPLAY")) {
        // Skips either because this already is the re-run or because the shell finds no xvfb-run.
        if (std::getenv(UNDER_XVFB) || std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no X display and no xvfb-run";
        }
        // On Linux this link names the running executable, so the child is the same test binary.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string command = std::string(UNDER_XVFB) + "=1 xvfb-run -a -s '-screen 0 1024x768x24' '" + self +
                              "' --gtest_filter=WindowSmokeTest.* > /dev/null 2>&1";
        // system() gives a wait status, not an exit code: WIFEXITED has to hold before WEXITSTATUS
        // means anything.
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "the test failed under xvfb-run: run it with DISPLAY set to see why";
        return;
    }
    // The last argument 0 keeps a value the caller has set. It comes before the app is built so
    // that GL sees it when it loads.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

    App app;
    WindowPlugin windows;
    windows.primary_window->title = "Smoke";
    windows.primary_window->name = "velmora_smoke";
    windows.primary_window->resolution.physical_width = 320;
    windows.primary_window->resolution.physical_height = 240;
    windows.primary_window->resizable = false;
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, windows,
                    WindowSystemPlugin{}, InputPlugin{}, RenderPlugin{});
    // Has to be there before run(), as drive takes it without asking whether it exists.
    app.insert_resource(Observed{});
    app.add_systems(Startup, &spawn_scene);
    app.add_systems(Update, &drive);

    AppExit exit = app.run();

    EXPECT_TRUE(exit.is_success()) << exit.code;
    const Observed& seen = app.world().resource<Observed>();
    EXPECT_TRUE(seen.native_window_seen);
    EXPECT_TRUE(seen.icon_refused);
    // The close is requested on frame 6, so a count below 10 shows that it took effect within a
    // few frames.
    EXPECT_LT(seen.frames, 10);
    EXPECT_EQ(seen.physical_size, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
    // The frame after the warp already reads the pointer where it was put.
    ASSERT_TRUE(seen.cursor_after_warp.has_value());
    EXPECT_FLOAT_EQ(seen.cursor_after_warp->x, 40.0f);
    EXPECT_FLOAT_EQ(seen.cursor_after_warp->y, 30.0f);
    ASSERT_TRUE(seen.shot.has_value());
    EXPECT_EQ(seen.shot->width, 320u);
    EXPECT_EQ(seen.shot->height, 240u);
    // Row 120, column 160 of a 320 wide RGBA image: (38400 + 160) * 4 = byte 154240 is red, the
    // next one green.
    std::size_t centre = (120u * 320u + 160u) * 4u;
    EXPECT_EQ(seen.shot->data[centre], 255);
    EXPECT_EQ(seen.shot->data[centre + 1], 0);
}

}  // namespace
}  // namespace engine
