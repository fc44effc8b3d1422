// Keyboard and mouse state for systems to read, refreshed once per frame:
// keys by physical position (KeyW is the key where W sits on a US layout,
// whatever the layout says), mouse buttons, the raw mouse motion summed over
// the frame (it keeps arriving while the cursor is locked) and the wheel
// summed over the frame with its unit. The window shell feeds them; a
// program may press or release keys itself (the headless walk holds KeyW).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app/plugin.hpp"

namespace engine {

class App;
class World;

// Physical keys, named after the US-layout key at that position.
enum class KeyCode : std::uint16_t {
    Unidentified,
    KeyA,
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Space,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    ShiftLeft,
    ShiftRight,
    ControlLeft,
    ControlRight,
    AltLeft,
    AltRight,
    SuperLeft,
    SuperRight,
    Minus,
    Equal,
    BracketLeft,
    BracketRight,
    Backslash,
    Semicolon,
    Quote,
    Backquote,
    Comma,
    Period,
    Slash,
    CapsLock,
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };

// Held state of a set of buttons with this frame's presses and releases.
template <class T>
class ButtonInput {
public:
    // Starts holding `button`; a press of a button already held is not a new press.
    void press(T button) {
        if (!pressed(button)) {
            held_.push_back(button);
            just_pressed_.push_back(button);
        }
    }
    void release(T button) {
        auto it = std::find(held_.begin(), held_.end(), button);
        if (it != held_.end()) {
            held_.erase(it);
            just_released_.push_back(button);
        }
    }
    void release_all() {
        for (T b : std::vector<T>(held_)) {
            release(b);
        }
    }
    bool pressed(T button) const { return contains(held_, button); }
    bool any_pressed(std::initializer_list<T> buttons) const {
        return std::any_of(buttons.begin(), buttons.end(), [&](T b) { return pressed(b); });
    }
    // Went down during this frame.
    bool just_pressed(T button) const { return contains(just_pressed_, button); }
    bool just_released(T button) const { return contains(just_released_, button); }
    // Forgets this frame's presses and releases; held buttons stay held.
    void clear() {
        just_pressed_.clear();
        just_released_.clear();
    }

private:
    static bool contains(const std::vector<T>& v, T b) { return std::find(v.begin(), v.end(), b) != v.end(); }
    std::vector<T> held_;
    std::vector<T> just_pressed_;
    std::vector<T> just_released_;
};

// Raw mouse motion of this frame, in device units, summed over its events.
struct AccumulatedMouseMotion {
    glm::vec2 delta{0.0f};
};

enum class MouseScrollUnit : std::uint8_t {
    Line,  // wheel notches
    Pixel,  // smooth-scrolling devices
};

// Wheel movement of this frame, summed; positive y is away from the user.
struct AccumulatedMouseScroll {
    MouseScrollUnit unit = MouseScrollUnit::Line;
    glm::vec2 delta{0.0f};
};

// Raw input events, sent by the window shell; InputPlugin folds them into the
// resources above at the start of every frame.
struct KeyboardInput {
    KeyCode key_code = KeyCode::Unidentified;
    bool pressed = false;  // false: released
};
struct MouseButtonInput {
    MouseButton button = MouseButton::Left;
    bool pressed = false;
};
struct MouseMotion {
    glm::vec2 delta{0.0f};  // raw device units
};
struct MouseWheel {
    MouseScrollUnit unit = MouseScrollUnit::Line;
    glm::vec2 delta{0.0f};
};
// The windows lost keyboard focus: held keys are released (their key-up
// events would go elsewhere).
struct KeyboardFocusLost {};

// Inserts the input resources and their event channels, and refreshes them
// in PreUpdate from the events the window shell sent for this frame.
class InputPlugin : public Plugin {
public:
    std::string name() const override { return "engine::input::InputPlugin"; }
    void build(App& app) override;
};

namespace input {

// PreUpdate: forgets last frame's presses, releases, motion and wheel, then
// applies this frame's input events.
void update_input(World& world);

}  // namespace input

}  // namespace engine
