#include "src/windowed.hpp"

#include "engine/app/app.hpp"
#include "engine/app/default_plugins.hpp"
#include "engine/window/window.hpp"

namespace windowed {

namespace {

// The primary window: borderless fullscreen on the primary monitor.
engine::Window primary_window() {
    engine::Window window;
    window.title = "Velmora Game";
    window.name = "velmora_game";
    window.mode = engine::WindowMode::BorderlessFullscreen;
    return window;
}

}  // namespace

void run() {
    engine::App app;
    engine::DefaultPlugins plugins;
    if (plugins.contains("engine::window::WindowPlugin")) {
        engine::WindowPlugin window;
        window.primary_window = primary_window();
        plugins.set(std::move(window));
    }
    // The game's plugins join this call in their fixed order as they land.
    app.add_plugins(std::move(plugins));
    app.run();
}

}  // namespace windowed
