// The window shell's data: a window entity with its settings (`Window`), the
// marker of the primary window, and the plugin that spawns it and ends the
// app when it closes. The native windows themselves, their event loop and
// their keyboard and mouse input belong to WindowSystemPlugin
// (engine/window/window_system.hpp); without it (headless) windows are
// plain data and nothing is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <tl/expected.hpp>

#include "engine/app/plugin.hpp"
#include "engine/ecs/entity.hpp"

namespace engine {

class World;

enum class WindowMode : std::uint8_t {
    Windowed,
    BorderlessFullscreen,  // covers the primary monitor, at the monitor's resolution
};

enum class CursorGrabMode : std::uint8_t {
    None,
    Confined,  // kept inside the window
    Locked,  // held in place; raw motion keeps arriving
};

struct CursorOptions {
    bool visible = true;
    CursorGrabMode grab_mode = CursorGrabMode::None;
};

// A window icon built from 8-bit RGBA pixels, top row first.
class Icon {
public:
    // Refuses an empty size, a size over 4096 or pixel data of the wrong length.
    static tl::expected<Icon, std::string> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }

private:
    std::vector<std::uint8_t> rgba_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Size in physical pixels and the scale factor to logical pixels.
struct WindowResolution {
    std::uint32_t physical_width = 1280;
    std::uint32_t physical_height = 720;
    float scale_factor = 1.0f;  // physical pixels per logical pixel

    float width() const { return static_cast<float>(physical_width) / scale_factor; }  // logical
    float height() const { return static_cast<float>(physical_height) / scale_factor; }  // logical
};

// A window entity's settings and state. The program writes the settings; the
// shell applies changes and writes back size, scale factor and cursor position.
struct Window {
    std::string title = "App";
    std::string name;  // application name for the window system; empty: none (see set_application_id)
    WindowMode mode = WindowMode::Windowed;
    WindowResolution resolution;
    bool resizable = true;
    CursorOptions cursor_options;
    // Set on the native window once it exists, and again when replaced; none
    // leaves the window system's own icon.
    std::shared_ptr<const Icon> icon;
    // Cursor position in physical pixels from the top-left, none while outside.
    std::optional<glm::vec2> physical_cursor_position;

    std::uint32_t physical_width() const { return resolution.physical_width; }
    std::uint32_t physical_height() const { return resolution.physical_height; }
    float scale_factor() const { return resolution.scale_factor; }
    float width() const { return resolution.width(); }
    float height() const { return resolution.height(); }
    // In logical pixels.
    std::optional<glm::vec2> cursor_position() const {
        if (!physical_cursor_position)
            return std::nullopt;
        return *physical_cursor_position / resolution.scale_factor;
    }
    // Moves the cursor (logical pixels); the shell warps the pointer there.
    void set_cursor_position(std::optional<glm::vec2> logical) {
        physical_cursor_position =
            logical ? std::optional<glm::vec2>(*logical * resolution.scale_factor) : std::nullopt;
        cursor_warp_requested = logical.has_value();
    }
    bool cursor_warp_requested = false;  // for the shell: set_cursor_position was called
};

// Marks the primary window entity.
struct PrimaryWindow {};

// Sent when the user asks to close a window (its close button).
struct WindowCloseRequested {
    Entity window;
};

enum class ExitCondition : std::uint8_t {
    OnPrimaryClosed,  // exit once the primary window is gone
    OnAllClosed,  // exit once no window is left
    DontExit,  // never exit for lack of windows (headless)
};

class WindowPlugin : public Plugin {
public:
    std::string name() const override { return "engine::window::WindowPlugin"; }
    void build(App& app) override;

    // Spawned with PrimaryWindow when set.
    std::optional<Window> primary_window = Window{};
    ExitCondition exit_condition = ExitCondition::OnPrimaryClosed;
    // Close requests despawn the window at once.
    bool close_when_requested = true;
};

namespace window {

// Update: despawns windows whose close was requested (when the plugin says so).
void close_when_requested(World& world);
// PostUpdate: sends AppExit when the exit condition is met.
void exit_on_primary_closed(World& world);
void exit_on_all_closed(World& world);

// Names the program for the window system: its windows' X11 class and Wayland app id.
// The video layer reads that name from the environment, and only there, when it starts
// (SDL has no hint for it), so this puts it there, keeping a name the user set. Call it
// at the program's start, before any other thread exists: changing the environment
// while another thread reads it (libraries do, inside many calls) is undefined.
void set_application_id(const std::string& name);

}  // namespace window

}  // namespace engine
