/*
 * Validates icon pixels and runs the closing policy of windows as ECS systems. A close request
 * becomes a despawn of the window's entity, and separate systems ask the app to exit once no
 * matching window entity is left. WindowPlugin::build registers the event and picks which of these
 * systems run.
 */
#include "engine/window/window.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/ecs/events.hpp"

namespace engine {

namespace {

constexpr std::uint32_t MAX_ICON_SIZE = 4096;

}  // namespace

tl::expected<Icon, std::string> Icon::from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height) {
    // The bound comes before the product below: at most 4096 × 4096 × 4 = 67108864 bytes. A 2 × 3
    // icon needs exactly 24.
    if (width == 0 || height == 0 || width > MAX_ICON_SIZE || height > MAX_ICON_SIZE) {
        return tl::unexpected(std::string("icon size ") + std::to_string(width) + "x" +
                              std::to_string(height) + " is not usable");
    }
    std::size_t expected = static_cast<std::size_t>(width) * height * 4;
    if (rgba.size() != expected) {
        return tl::unexpected(std::string("the length of the icon data (") + std::to_string(rgba.size()) +
                              ") does not match its size (" + std::to_string(expected) + ")");
    }
    Icon icon;
    icon.rgba_ = std::move(rgba);
    icon.width_ = width;
    icon.height_ = height;
    return icon;
}

namespace window {

void close_when_requested(World& world) {
    Commands cmd = world.commands();
    for (const WindowCloseRequested& request : read_events<WindowCloseRequested>(world)) {
        // Skips a request whose entity is already gone.
        if (world.is_alive(request.window)) {
            cmd.entity(request.window).despawn();
        }
    }
}

void exit_on_primary_closed(World& world) {
    if (world.query<Window>(With<PrimaryWindow>{}).empty()) {
        request_exit(world, AppExit::success());
    }
}

void exit_on_all_closed(World& world) {
    // Tests for absence, not for a closing, so a world that never had a window also exits.
    if (world.query<Window>().empty()) {
        request_exit(world, AppExit::success());
    }
}

// An overwrite flag of 0 keeps values the user already set. Call it before SDL's video subsystem
// starts, which reads them.
void set_application_id(const std::string& name) {
    ::setenv("SDL_VIDEO_X11_WMCLASS", name.c_str(), 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", name.c_str(), 0);
}

}  // namespace window

void WindowPlugin::build(App& app) {
    app.add_event<WindowCloseRequested>();
    if (primary_window) {
        app.world().spawn(*primary_window, PrimaryWindow{});
    }
    if (close_when_requested) {
        app.add_systems(Update, &window::close_when_requested);
    }
    switch (exit_condition) {
        case ExitCondition::OnPrimaryClosed:
            app.add_systems(PostUpdate, &window::exit_on_primary_closed);
            break;
        case ExitCondition::OnAllClosed: app.add_systems(PostUpdate, &window::exit_on_all_closed); break;
        case ExitCondition::DontExit: break;
    }
}

}  // namespace engine
