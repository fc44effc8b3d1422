#include "headless/headless.hpp"

#include <cstdio>

#include "engine/default_plugins.hpp"
#include "engine/app/runner.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"
#include "world/lighting/lighting.hpp"
#include "world/water/water.hpp"

namespace headless {

namespace {

struct FramesRun {
    int count = 0;
};

void end_after_first_frames(engine::World& world) {
    FramesRun& frames = world.local<FramesRun>();
    if (++frames.count >= FRAMES_BEFORE_EXIT) {
        engine::request_exit(world, engine::AppExit::success());
    }
}

// No primary window, and no exit for lack of windows.
engine::WindowPlugin headless_window_plugin() {
    engine::WindowPlugin window;
    window.primary_window.reset();
    window.exit_condition = engine::ExitCondition::DontExit;
    return window;
}

}  // namespace

engine::App build_headless_app(const std::string& output_path) {
    engine::App app;
    engine::DefaultPlugins plugins;
    // No event loop, native windows or their input without a display.
    plugins.disable<engine::WindowSystemPlugin>();
    plugins.set(headless_window_plugin());
    app.add_plugins(std::move(plugins), engine::ScheduleRunnerPlugin(FRAME_PERIOD_NS));
    app.add_systems(engine::Update, &end_after_first_frames);
    // The screenshot systems that write output_path join with the game's plugins.
    (void)output_path;
    return app;
}

void run(const std::string& output_path) {
    engine::App app = build_headless_app(output_path);
    // The game's plugins in their fixed order. Still to come: Viewer, Terrain, Walk and
    // FreeCam before the lighting; Hud after the water.
    app.add_plugins(lighting::LightingPlugin{}, water::WaterPlugin{});
    app.run();
    std::fprintf(stderr, "[screenshot] headless mode has no scene yet, no image written to %s\n",
                 output_path.c_str());
}

}  // namespace headless
