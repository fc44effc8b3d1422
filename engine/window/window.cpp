/*
 * Turns close requests into despawns of window entities and asks the app to exit when none that
 * count remain. The exit systems look at the entities left, not at the events, so a window
 * despawned by other code counts as closed too. WindowPlugin::build wires the chosen systems to
 * their schedules.
 */
#include "engine/window/window.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/events.hpp"

namespace engine {

namespace window {

void close_when_requested(World& world) {
    Commands cmd = world.commands();
    for (const WindowCloseRequested& request : read_events<WindowCloseRequested>(world)) {
        // Ignores a request for an entity that no longer exists.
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
    if (world.query<Window>().empty()) {
        request_exit(world, AppExit::success());
    }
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
        // The app then keeps running without windows until something else requests an exit.
        case ExitCondition::DontExit: break;
    }
}

}  // namespace engine
