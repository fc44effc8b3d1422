/*
 * Turns the frame's raw input events into the state resources that gameplay reads.
 * InputPlugin::build registers the resources and event types and schedules update_input in
 * PreUpdate. That system then handles keys, mouse buttons, motion and scroll in turn, and skips a
 * part whose resource is missing from the world.
 */
#include "engine/input/input.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/events.hpp"

namespace engine {

namespace input {

void update_input(World& world) {
    if (Mut<ButtonInput<KeyCode>> keys = world.get_resource_mut<ButtonInput<KeyCode>>()) {
        ButtonInput<KeyCode>& k = keys.write();
        k.clear();
        for (const KeyboardInput& event : read_events<KeyboardInput>(world)) {
            event.pressed ? k.press(event.key_code) : k.release(event.key_code);
        }
        // Runs after the key events, so a key pressed in the same batch as the focus loss is let
        // go too.
        if (!read_events<KeyboardFocusLost>(world).empty()) {
            k.release_all();
        }
    }
    if (Mut<ButtonInput<MouseButton>> buttons = world.get_resource_mut<ButtonInput<MouseButton>>()) {
        ButtonInput<MouseButton>& b = buttons.write();
        b.clear();
        for (const MouseButtonInput& event : read_events<MouseButtonInput>(world)) {
            event.pressed ? b.press(event.button) : b.release(event.button);
        }
    }
    if (Mut<AccumulatedMouseMotion> motion = world.get_resource_mut<AccumulatedMouseMotion>()) {
        glm::vec2 sum(0.0f);
        for (const MouseMotion& event : read_events<MouseMotion>(world)) {
            sum += event.delta;
        }
        // Written even without motion events, so the delta falls back to zero in a still frame.
        motion.write().delta = sum;
    }
    if (Mut<AccumulatedMouseScroll> scroll = world.get_resource_mut<AccumulatedMouseScroll>()) {
        AccumulatedMouseScroll sum;
        for (const MouseWheel& event : read_events<MouseWheel>(world)) {
            // A frame mixing units reports the unit of its last event.
            sum.unit = event.unit;
            sum.delta += event.delta;
        }
        // With no scrolling, or steps that cancel out such as +1 and -1, the previously reported
        // unit stays.
        if (sum.delta == glm::vec2(0.0f)) {
            sum.unit = scroll->unit;
        }
        scroll.write() = sum;
    }
}

}  // namespace input

void InputPlugin::build(App& app) {
    app.init_resource<ButtonInput<KeyCode>>();
    app.init_resource<ButtonInput<MouseButton>>();
    app.init_resource<AccumulatedMouseMotion>();
    app.init_resource<AccumulatedMouseScroll>();
    app.add_event<KeyboardInput>();
    app.add_event<MouseButtonInput>();
    app.add_event<MouseMotion>();
    app.add_event<MouseWheel>();
    app.add_event<KeyboardFocusLost>();
    app.add_systems(PreUpdate, &input::update_input);
}

}  // namespace engine
