// The window system: native windows for window entities (SDL2 with an
// OpenGL 3.3 core context), their event loop, and the keyboard and mouse
// events that InputPlugin turns into input state. It installs the app's
// runner, which paces frames itself (virtual displays offer no vsync).
// Leave it out for headless applications.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app/app.hpp"
#include "engine/app/plugin.hpp"
#include "engine/input/input.hpp"

namespace engine {

class WindowSystemPlugin : public Plugin {
public:
    std::string name() const override { return "engine::window::WindowSystemPlugin"; }
    void build(App& app) override;

    std::uint64_t frame_period_ns = 16'666'667;  // 60 frames per second
};

namespace window {

// The runner: creates windows, feeds events, updates the app and paces
// frames until a frame sends AppExit.
AppExit run_windowed(App& app, std::uint64_t frame_period_ns);

// The key at an SDL scancode's position.
KeyCode key_from_scancode(int scancode);

}  // namespace window

}  // namespace engine
