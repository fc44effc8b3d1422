/*
 * Flies the camera entity that carries viewer::Orbit directly, writing its Transform while leaving
 * its Orbit component untouched, so the orbit state is intact when flight ends. The FreeCam
 * resource holds the state shared by the systems here: toggle flips it and seeds its angles from
 * the current view, then fly turns input into look, speed and movement. Both rewrite the label
 * when what it shows changes.
 */
#include "player/freecam/freecam.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/input/input.hpp"
#include "engine/ui/ui.hpp"
#include "player/orbit/orbit.hpp"

namespace freecam {

namespace {

using engine::KeyCode;

// Gives 1, 0 or -1: several keys on one side count once, and opposite sides cancel. W with the up
// arrow is 1; adding S makes it 0.
float axis(const engine::ButtonInput<KeyCode>& keys, std::initializer_list<KeyCode> plus,
           std::initializer_list<KeyCode> minus) {
    return (keys.any_pressed(plus) ? 1.0f : 0.0f) - (keys.any_pressed(minus) ? 1.0f : 0.0f);
}

void set_labels(engine::World& world, const std::string& text) {
    for (auto [e, label] : world.query<engine::Mut<engine::ui::Text>>(engine::With<Label>{})) {
        label.write().value = text;
    }
}

}  // namespace

bool on(engine::World& world) {
    const FreeCam* cam = world.get_resource<FreeCam>();
    return cam != nullptr && cam->active;
}

bool off(engine::World& world) { return !on(world); }

std::string label_text(const FreeCam& cam) {
    return cam.active ? fmt::format("Free camera (F10 to leave), {:.0f} yd/s", cam.speed) : std::string();
}

// The text starts empty because FreeCam starts inactive; the Label marker is how set_labels finds
// it later.
void spawn_label(engine::World& world) {
    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    node.left = engine::ui::Val::px(180.0f);
    node.bottom = engine::ui::Val::px(12.0f);
    world.commands().spawn(node, engine::ui::Text::with("", 16.0f), Label{});
}

void toggle(engine::World& world) {
    const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
    if (keys == nullptr || !keys->just_pressed(KeyCode::F10)) {
        return;
    }
    FreeCam& cam = world.resource_mut<FreeCam>().write();
    cam.active = !cam.active;
    // The look is taken on leaving too, which has no effect on the orbit view. If no camera is
    // found, the previous angles stay.
    if (auto camera = world.single<engine::Transform>(engine::With<viewer::Orbit>{})) {
        // The orbit camera has no roll, so yaw and pitch reproduce its view exactly.
        glm::vec3 back = std::get<1>(*camera).rotation * glm::vec3(0.0f, 0.0f, 1.0f);
        // Rotating +Z by yaw and pitch gives (sin yaw * cos pitch, -sin pitch, cos yaw * cos
        // pitch), which these two lines invert. The clamp keeps rounding just beyond 1 from making
        // asin return NaN.
        cam.yaw = std::atan2(back.x, back.z);
        cam.pitch = std::asin(std::clamp(-back.y, -1.0f, 1.0f));
    }
    set_labels(world, label_text(cam));
}

void fly(engine::World& world) {
    const auto& keys = world.resource<engine::ButtonInput<KeyCode>>();
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    const auto* motion = world.get_resource<engine::AccumulatedMouseMotion>();
    const auto* scroll = world.get_resource<engine::AccumulatedMouseScroll>();
    float dt = world.resource<engine::Time>().delta_secs();
    FreeCam& cam = world.resource_mut<FreeCam>().write();

    // Either button looks around, once even with both held.
    if (buttons != nullptr && motion != nullptr &&
        buttons->any_pressed({engine::MouseButton::Left, engine::MouseButton::Right})) {
        cam.yaw -= motion->delta.x * LOOK_RATE;
        cam.pitch = std::clamp(cam.pitch - motion->delta.y * LOOK_RATE, -PITCH_LIMIT, PITCH_LIMIT);
    }
    float wheel = scroll != nullptr ? scroll->delta.y : 0.0f;
    if (wheel != 0.0f) {
        // The factor is exponential, so steps feel even at any speed: from 150, one step up gives
        // 180 and one step down gives 125.
        cam.speed = std::clamp(cam.speed * std::pow(WHEEL_FACTOR, wheel), MIN_SPEED, MAX_SPEED);
        set_labels(world, label_text(cam));
    }

    float forward = axis(keys, {KeyCode::KeyW, KeyCode::ArrowUp}, {KeyCode::KeyS, KeyCode::ArrowDown});
    float right = axis(keys, {KeyCode::KeyD, KeyCode::ArrowRight}, {KeyCode::KeyA, KeyCode::ArrowLeft});
    float up = axis(keys, {KeyCode::Space, KeyCode::KeyE}, {KeyCode::ControlLeft, KeyCode::KeyQ});
    float boost = keys.any_pressed({KeyCode::ShiftLeft, KeyCode::ShiftRight}) ? BOOST : 1.0f;

    glm::quat rotation = viewer::yaw_pitch_rotation(cam.yaw, cam.pitch);
    // Forward follows the view with its pitch, up and down the world's vertical.
    glm::vec3 v = rotation * glm::vec3(0, 0, -1) * forward + rotation * glm::vec3(1, 0, 0) * right +
                  glm::vec3(0, 1, 0) * up;
    float length = glm::length(v);
    // Normalising makes diagonal flight as fast as straight flight: W with D has length 1.41
    // before and 1 after. Keys that cancel out leave length 0, which must not be divided by.
    v = length > 0.0f && std::isfinite(1.0f / length) ? v / length : glm::vec3(0.0f);
    for (auto [e, transform] : world.query<engine::Mut<engine::Transform>>(engine::With<viewer::Orbit>{})) {
        engine::Transform& t = transform.write();
        t.rotation = rotation;
        // Scaling by dt makes the distance independent of the frame rate: at 150 yards per second
        // with Shift held, a 0.016 second frame moves 12 yards.
        t.translation += v * cam.speed * boost * dt;
    }
}

void FreeCamPlugin::build(engine::App& app) {
    app.insert_resource(FreeCam{});
    app.add_systems(engine::Startup, &spawn_label);
    // The chain lets fly start from the angles toggle has just taken. Running both before
    // orbit_camera settles the switch before that system's turn.
    app.add_systems(engine::Update,
                    engine::chain({&toggle, engine::system(&fly).run_if(&on)}).before(&viewer::orbit_camera));
}

}  // namespace freecam
