// The windowed game: the primary window, the engine's default plugins and the game's own.
#pragma once

namespace engine {
class App;
}

namespace windowed {

// Gives the program's windows the application id "velmora_game" (X11 class, Wayland
// app id), whatever the executable is called. Call it first thing, before any thread.
void name_application();

// Adds the default plugin set with the primary window, then the game's plugins in order.
void add_windowed_plugins(engine::App& app);

// Builds the game application and runs its loop until the window closes.
void run();

}  // namespace windowed
