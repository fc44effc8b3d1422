/*
 * Turns each frame's mouse input into at most one change of the cursor's state. The system gathers
 * buttons, motion and cursor position into a DragInput, step_drag advances the DragState kept
 * between frames and answers Grab, Release or None, and the system applies that answer to the
 * window. The decision itself touches no world or window, only its two arguments.
 */
#include "program/cursor.hpp"

#include <cmath>

#include "engine/ecs/query.hpp"
#include "engine/input/input.hpp"
#include "engine/window/window.hpp"

namespace cursor {

DragAction step_drag(DragState& state, const DragInput& input) {
    // A second button pressed during a drag does not restart it: the restore point and path length
    // stay those of the first press.
    if (input.just_pressed && !state.active) {
        const std::optional<glm::vec2>& at = input.cursor;
        bool inside = at && at->x >= 0.0f && at->y >= 0.0f && at->x < input.window_size.x &&
                      at->y < input.window_size.y;
        if (inside) {
            state.active = true;
            // Stored in logical pixels, as the restore expects: a press at (300, 200) with scale 2
            // becomes (150, 100).
            float scale = input.scale_factor > 0.0f ? input.scale_factor : 1.0f;
            state.x = at->x / scale;
            state.y = at->y / scale;
        }
        state.distance = 0.0f;
        state.grabbed = false;
    }
    if (input.held) {
        if (!state.active || state.grabbed) {
            return {};
        }
        // Path lengths add up over frames: 3 units out and 3 back make 6, which passes
        // GRAB_DISTANCE.
        state.distance += std::sqrt(input.motion.x * input.motion.x + input.motion.y * input.motion.y);
        if (state.distance > GRAB_DISTANCE) {
            state.grabbed = true;
            return {DragAction::Kind::Grab, {}};
        }
        return {};
    }
    DragAction action;
    // Both buttons are up here; a drag that never grabbed resets the state and yields None.
    if (state.grabbed) {
        action = {DragAction::Kind::Release, {state.x, state.y}};
    }
    state.active = false;
    state.distance = 0.0f;
    state.grabbed = false;
    return action;
}

void capture(engine::World& world) {
    auto primary = world.single<engine::Mut<engine::Window>>(engine::With<engine::PrimaryWindow>{});
    if (!primary) {
        return;
    }
    auto [entity, window] = *primary;
    DragInput input;
    // Without this resource both flags stay false, which step_drag takes as the buttons being up.
    if (const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>()) {
        input.just_pressed = buttons->just_pressed(engine::MouseButton::Left) ||
                             buttons->just_pressed(engine::MouseButton::Right);
        input.held = buttons->any_pressed({engine::MouseButton::Left, engine::MouseButton::Right});
    }
    if (const auto* motion = world.get_resource<engine::AccumulatedMouseMotion>()) {
        input.motion = motion->delta;
    }
    input.cursor = window->physical_cursor_position;
    input.window_size = glm::vec2(static_cast<float>(window->physical_width()),
                                  static_cast<float>(window->physical_height()));
    input.scale_factor = window->scale_factor();

    DragAction action = step_drag(world.local<DragState>(), input);
    switch (action.kind) {
        case DragAction::Kind::Grab: {
            engine::Window& w = window.write();
            w.cursor_options.grab_mode = engine::CursorGrabMode::Locked;
            w.cursor_options.visible = false;
            break;
        }
        case DragAction::Kind::Release: {
            engine::Window& w = window.write();
            w.cursor_options.grab_mode = engine::CursorGrabMode::None;
            w.cursor_options.visible = true;
            w.set_cursor_position(action.restore);
            break;
        }
        case DragAction::Kind::None: break;
    }
}

void CursorPlugin::build(engine::App& app) { app.add_systems(engine::Update, &capture); }

}  // namespace cursor
