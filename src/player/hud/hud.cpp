/*
 * Builds a two-line position and heading text each frame and puts it into a single marked text
 * entity. Startup creates that entity inside a translucent box; update then picks the position
 * source, while the heading comes from the camera in either mode. The helpers in between are free
 * of world access: one turns a rotation into degrees, another turns degrees into a name, and a
 * third formats both.
 */
#include "player/hud/hud.hpp"

#include <array>
#include <cstdint>
#include <cmath>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/core/transform.hpp"
#include "engine/ui/ui.hpp"
#include "player/freecam/freecam.hpp"
#include "player/orbit/orbit.hpp"
#include "player/walk/walk.hpp"
#include "world/scene/scene.hpp"

namespace hud {

namespace {

// Clockwise from north, one entry per 45 degrees; compass_name relies on this order.
constexpr std::array<std::string_view, 8> COMPASS = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
constexpr float TWO_PI = 6.2831855f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;

}  // namespace

float heading_degrees(const glm::quat& rotation) {
    glm::vec3 f = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    // Negating x makes the angle grow towards scene -x. A view along -x gives atan2(1, 0), or 90
    // degrees; one along +x gives -90, which the wrap below turns into 270.
    float a = std::atan2(-f.x, f.z);
    float r = std::fmod(a, TWO_PI);
    if (r < 0.0f) {
        r += TWO_PI;
    }
    return r * DEGREES_PER_RADIAN + 0.0f;  // a look straight along +z reads 0, never -0
}

std::string_view compass_name(float degrees) {
    // Adding half a sector centres each name on its direction: 22.5 gives 1, so NE. A heading of
    // 350 gives 8.28, and the modulo below brings index 8 back to N.
    float sector = (degrees + 22.5f) / 45.0f;
    // Truncated toward zero; negative or not a number counts as the first sector.
    auto index = sector >= 0.0f && sector < 4294967296.0f ? static_cast<std::uint32_t>(sector) : 0u;
    return COMPASS[index % 8];
}

std::string readout_text(glm::vec3 scene, const glm::quat& camera_rotation) {
    const glm::vec3 game = scene::to_game(scene);
    float degrees = heading_degrees(camera_rotation);
    return fmt::format("X {:.1f}  Y {:.1f}  Z {:.1f}\nFacing {} ({:.0f})", game.x, game.y, game.z,
                       compass_name(degrees), degrees);
}

void spawn(engine::World& world) {
    engine::ui::Node box;
    box.position_type = engine::ui::PositionType::Absolute;
    box.top = engine::ui::Val::px(8.0f);
    box.right = engine::ui::Val::px(8.0f);
    box.padding = engine::ui::Edges::all(engine::ui::Val::px(6.0f));
    engine::ui::Text text = engine::ui::Text::with("", 16.0f);
    text.justify = engine::ui::JustifyText::Right;
    // Readout goes on the child text, not on the box, since update looks for a Text with that
    // marker.
    world.commands()
        .spawn(box, engine::ui::BackgroundColor{engine::Color::srgba(0.0f, 0.0f, 0.0f, 0.5f)})
        .with_children(
            [&](engine::ChildSpawner& children) { children.spawn(engine::ui::Node{}, text, Readout{}); });
}

void update(engine::World& world) {
    auto camera = world.single<engine::Transform>(engine::With<viewer::Orbit>{});
    if (!camera) {
        return;
    }
    const engine::Transform& view = std::get<1>(*camera);
    const freecam::FreeCam* free = world.get_resource<freecam::FreeCam>();
    glm::vec3 source = view.translation;
    // Outside free flight the position is the character's, because the orbit camera stands some
    // distance away from it.
    if (free == nullptr || !free->active) {
        const walk::Player* player = world.get_resource<walk::Player>();
        // Without a player the text of the last update stays.
        if (player == nullptr) {
            return;
        }
        source = {player->x, player->y, player->z};
    }
    std::string text = readout_text(source, view.rotation);
    if (auto readout = world.single<engine::Mut<engine::ui::Text>>(engine::With<Readout>{})) {
        std::get<1>(*readout).write().value = std::move(text);
    }
}

void HudPlugin::build(engine::App& app) {
    app.add_systems(engine::Startup, &spawn);
    app.add_systems(engine::Update, &update);
}

}  // namespace hud
