// The window shell's data side, without a display: the primary window entity,
// closing and exit conditions, logical and physical sizes, icons, key mapping.
#include <gtest/gtest.h>
#include <SDL2/SDL_scancode.h>

#include "engine/app/app.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"

namespace engine {
namespace {

// Drives the window plugin through a bare App and checks what it leaves in the World, then tests
// the plain data types without an App. The App tests share one pattern: configure the plugin, add
// it, update, then look up the primary window entity with the helper here, which gives nullopt
// when there is no single match. Sent events need a further update before their effect can be
// checked.
std::optional<Entity> primary(App& app) {
    if (auto one = app.world().single<Window>(With<PrimaryWindow>{})) {
        return std::get<0>(*one);
    }
    return std::nullopt;
}

TEST(WindowTest, PluginSpawnsThePrimaryWindowWithItsSettings) {
    App app;
    WindowPlugin plugin;
    plugin.primary_window->title = "Velmora Game";
    plugin.primary_window->name = "velmora_game";
    plugin.primary_window->mode = WindowMode::BorderlessFullscreen;
    app.add_plugins(plugin);
    app.update();
    ASSERT_TRUE(primary(app));
    const Window* window = app.world().get<Window>(*primary(app));
    EXPECT_EQ(window->title, "Velmora Game");
    EXPECT_EQ(window->name, "velmora_game");
    EXPECT_EQ(window->mode, WindowMode::BorderlessFullscreen);
    EXPECT_FALSE(app.should_exit());
}

TEST(WindowTest, ClosingThePrimaryWindowEndsTheApp) {
    App app;
    app.add_plugins(WindowPlugin{});
    app.update();
    // The lookup is dereferenced unchecked, which relies on the update above having spawned the
    // window.
    app.world().send_event(WindowCloseRequested{*primary(app)});
    app.update();
    EXPECT_FALSE(primary(app));
    ASSERT_TRUE(app.should_exit());
    EXPECT_TRUE(app.should_exit()->is_success());
}

TEST(WindowTest, HeadlessSetUpNeverExitsForLackOfWindows) {
    App app;
    WindowPlugin plugin;
    // An empty optional asks for no window at all. The exit condition has to change with it, since
    // zero windows is the very state under test.
    plugin.primary_window.reset();
    plugin.exit_condition = ExitCondition::DontExit;
    app.add_plugins(plugin);
    // Several updates, so that an exit decided after the first frame would show too.
    for (int i = 0; i < 3; ++i)
        app.update();
    EXPECT_FALSE(primary(app));
    EXPECT_FALSE(app.should_exit());
}

TEST(WindowTest, CursorPositionIsLogicalAndSizesFollowTheScaleFactor) {
    Window window;
    // Physical pixels and a scale factor: 2560 / 2 = 1280 and 1440 / 2 = 720 logical.
    window.resolution = WindowResolution{2560, 1440, 2.0f};
    window.physical_cursor_position = glm::vec2(100, 50);
    EXPECT_FLOAT_EQ(window.width(), 1280.0f);
    EXPECT_FLOAT_EQ(window.height(), 720.0f);
    EXPECT_EQ(window.cursor_position(), glm::vec2(50, 25));
    // The reverse direction multiplies: (10, 20) is stored as (20, 40), and the flag records that
    // a move was asked for.
    window.set_cursor_position(glm::vec2(10, 20));
    EXPECT_EQ(window.physical_cursor_position, glm::vec2(20, 40));
    EXPECT_TRUE(window.cursor_warp_requested);
}

TEST(WindowTest, IconRefusesPixelsThatDoNotFitItsSize) {
    EXPECT_TRUE(Icon::from_rgba(std::vector<std::uint8_t>(256 * 256 * 4), 256, 256));
    auto wrong_length = Icon::from_rgba(std::vector<std::uint8_t>(10), 4, 4);
    ASSERT_FALSE(wrong_length);
    EXPECT_NE(wrong_length.error().find("does not match"), std::string::npos);
    // No bytes do match 0 x 0 x 4 = 0, so a length check alone would accept this; an empty size is
    // refused as well.
    EXPECT_FALSE(Icon::from_rgba({}, 0, 0));
}

TEST(WindowTest, KeysAreNamedByPhysicalPosition) {
    struct Case {
        int scancode;
        KeyCode key;
    };
    // SDL scancodes stand for places on the keyboard, whatever the layout prints there. The last
    // case, keypad 5, has no KeyCode here and must come out as Unidentified.
    for (Case c :
         {Case{SDL_SCANCODE_W, KeyCode::KeyW}, Case{SDL_SCANCODE_A, KeyCode::KeyA},
          Case{SDL_SCANCODE_Z, KeyCode::KeyZ}, Case{SDL_SCANCODE_F10, KeyCode::F10},
          Case{SDL_SCANCODE_UP, KeyCode::ArrowUp}, Case{SDL_SCANCODE_0, KeyCode::Digit0},
          Case{SDL_SCANCODE_9, KeyCode::Digit9}, Case{SDL_SCANCODE_LSHIFT, KeyCode::ShiftLeft},
          Case{SDL_SCANCODE_SPACE, KeyCode::Space}, Case{SDL_SCANCODE_KP_5, KeyCode::Unidentified}}) {
        EXPECT_EQ(window::key_from_scancode(c.scancode), c.key) << c.scancode;
    }
}

}  // namespace
}  // namespace engine
