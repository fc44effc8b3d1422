// Cursor capture: while the player drags with the left or right mouse button, the
// cursor is locked and hidden once the drag has travelled more than a few units;
// when both buttons are up again it is freed, shown and put back where the press was.
// A click without movement leaves the cursor alone.
#pragma once

#include <optional>

#include <string>

#include <glm/vec2.hpp>

#include "engine/app/app.hpp"

namespace cursor {

// The drag in progress, kept by `capture` from frame to frame.
struct DragState {
    bool active = false;  // a press inside the window started the current drag
    float x = 0.0f;  // cursor at the press, logical pixels
    float y = 0.0f;
    float distance = 0.0f;  // length of the mouse path since the press
    bool grabbed = false;  // the cursor is locked and hidden by us
};

// One frame's input as the drag logic needs it.
struct DragInput {
    bool just_pressed = false;  // the left or the right button went down this frame
    bool held = false;  // the left or the right button is down this frame
    glm::vec2 motion{0.0f};  // raw mouse motion accumulated over the frame
    std::optional<glm::vec2> cursor;  // physical pixels; none when outside or unknown
    glm::vec2 window_size{0.0f};  // physical pixels
    float scale_factor = 1.0f;
};

// What to do to the cursor this frame.
struct DragAction {
    enum class Kind { None, Grab, Release };
    Kind kind = Kind::None;
    glm::vec2 restore{0.0f};  // Release: where to put the cursor, logical pixels
};

// Path length past which a drag locks the cursor (strictly greater).
inline constexpr float GRAB_DISTANCE = 4.0f;

// Advances the drag by one frame.
DragAction step_drag(DragState& state, const DragInput& input);

// Update system: reads the mouse buttons, the frame's mouse motion and the primary
// window; locks and hides, or frees, shows and moves back, the window's cursor.
// Does nothing unless there is exactly one primary window.
void capture(engine::World& world);

// Adds `capture` to the update schedule.
class CursorPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::cursor::CursorPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace cursor
