// The sky in the scene: sun, dome, camera fog, clear colour and ambient light, and
// the lighting plugin that sets them up.
#include <cmath>

#include "engine/assets/assets.hpp"
#include "engine/core/transform.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "base/loads.hpp"
#include "world/lighting/lighting.hpp"
#include "world/water/water.hpp"

namespace lighting {

namespace {

// Turns one Sky value into entities, resources and camera components. The plugin stores the
// default sky while the app is being built, so the start-up and update systems have a Sky to read
// from their first run. A worker thread hands the loaded sky over through a shared cell; the
// system that takes it recolours what was made from the old sky and replaces the resource as well,
// so cameras added later get the new fog.
constexpr float SUN_ILLUMINANCE = 3.7699113f;  // lux: with exposure 0, a white surface facing it at 0.8 white
// A directional light has no place, only a direction: setup uses this point just to aim the light
// at the origin.
constexpr glm::vec3 SUN_POSITION{-1.0f, 2.5f, -1.5f};
constexpr float AMBIENT_BRIGHTNESS = 2.6548672f;  // adds the ambient colour about once
constexpr float FOG_LIGHT_EXPONENT = 8.0f;

constexpr std::uint32_t DOME_SEGMENTS = 32;  // rings from top to bottom, points around each ring
// The extra point of each ring repeats the first one's angle, so the last quad finds its column c
// + 1 without wrapping round.
constexpr std::uint32_t DOME_ROW = DOME_SEGMENTS + 1;
constexpr float PI = 3.14159265f;
constexpr float TAU = 6.28318531f;

// Colour stops of the dome from the top down: height and Sky::colors entry.
struct Stop {
    float height;
    std::size_t entry;
};
// Heights must strictly fall and end at 0: dome_color divides by the gap between neighbours and
// takes the first stop at or below y.
constexpr std::array<Stop, 5> DOME_STOPS = {{{1.0f, 2}, {0.5f, 3}, {0.25f, 4}, {0.1f, 5}, {0.0f, 6}}};

engine::AmbientLight sky_ambient(const Sky& sky) {
    return engine::AmbientLight{sky.colors[1], AMBIENT_BRIGHTNESS, true};
}

engine::StandardMaterial dome_material() {
    engine::StandardMaterial material;
    material.base_color = engine::Color::WHITE;
    material.unlit = true;
    // The dome stays 900 units from the camera, so fog ending nearer would cover its gradient with
    // one flat colour.
    material.fog_enabled = false;
    material.cull_mode = std::nullopt;  // seen from inside
    return material;
}

}  // namespace

// Finds the pair of stops around y and blends by height. For y = 0.3 the pair is 0.25 and 0.5, f =
// 0.05 / 0.25 = 0.2, so the colour lies a fifth of the way from entry 4 to entry 3.
engine::Color dome_color(const Sky& sky, float y) {
    if (y < 0.0f) {
        return sky.colors[6];  // below the horizon the dome is one colour
    }
    for (std::size_t i = 1; i < DOME_STOPS.size(); ++i) {
        const Stop& lower = DOME_STOPS[i];
        const Stop& upper = DOME_STOPS[i - 1];
        if (y >= lower.height) {
            // The clamp holds a y above 1 at the top colour instead of extrapolating past it.
            float f = std::clamp((y - lower.height) / (upper.height - lower.height), 0.0f, 1.0f);
            return sky.colors[lower.entry].mix(sky.colors[upper.entry], f);
        }
    }
    // Only a NaN height gets here, as any other y from 0 up meets the last stop.
    return sky.colors[6];
}

// Theta runs from the top pole (y = 1) to the bottom one. Colours are picked by unit height, so
// the mesh must stay a unit sphere; setup's transform gives it its real size.
engine::Mesh build_sky_dome(const Sky& sky) {
    engine::Mesh mesh;
    mesh.positions.reserve(DOME_ROW * DOME_ROW);
    mesh.colors.reserve(DOME_ROW * DOME_ROW);
    for (std::uint32_t t = 0; t <= DOME_SEGMENTS; ++t) {
        float theta = static_cast<float>(t) * PI / static_cast<float>(DOME_SEGMENTS);
        for (std::uint32_t j = 0; j <= DOME_SEGMENTS; ++j) {
            float phi = static_cast<float>(j) * TAU / static_cast<float>(DOME_SEGMENTS);
            glm::vec3 p(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            mesh.positions.push_back(p);
            mesh.colors.push_back(dome_color(sky, p.y).to_linear_vec4());
        }
    }
    mesh.indices.reserve(DOME_SEGMENTS * DOME_SEGMENTS * 6);
    for (std::uint32_t r = 0; r < DOME_SEGMENTS; ++r) {
        for (std::uint32_t c = 0; c < DOME_SEGMENTS; ++c) {
            std::uint32_t h = r * DOME_ROW + c;
            // With r = 1 and c = 2, h is 35 and the triangles are 35, 68, 36 and 36, 68, 69, where
            // 68 lies straight below 35 on the next ring. At the poles one triangle of each quad
            // has no area, since a pole ring's points coincide.
            mesh.indices.insert(mesh.indices.end(),
                                {h, h + DOME_ROW, h + 1, h + 1, h + DOME_ROW, h + DOME_ROW + 1});
        }
    }
    return mesh;
}

// Entry 7 is the clear colour too, so geometry at full fog matches the cleared background.
engine::DistanceFog sky_fog(const Sky& sky) {
    return engine::DistanceFog{sky.colors[7], engine::Color::NONE, FOG_LIGHT_EXPONENT,
                               engine::FogFalloff::linear(sky.fog_start, sky.fog_end)};
}

void setup(engine::World& world) {
    const Sky& sky = world.resource<Sky>();
    engine::Commands cmd = world.commands();
    engine::Transform sun =
        engine::Transform::from_translation(SUN_POSITION).looking_at(glm::vec3(0.0f), glm::vec3(0, 1, 0));
    cmd.spawn(Sun{}, engine::DirectionalLight{sky.colors[0], SUN_ILLUMINANCE, false}, sun);

    engine::Handle<engine::Mesh> mesh =
        world.resource_mut<engine::Assets<engine::Mesh>>().write().add(build_sky_dome(sky));
    engine::Handle<engine::StandardMaterial> material =
        world.resource_mut<engine::Assets<engine::StandardMaterial>>().write().add(dome_material());
    // The dome encloses the scene, so it is kept from casting a shadow on what lies inside.
    cmd.spawn(SkyDome{}, engine::Mesh3d{mesh}, engine::MeshMaterial3d<engine::StandardMaterial>{material},
              engine::Transform::from_scale(glm::vec3(SKY_DOME_RADIUS)), engine::NotShadowCaster{});
}

void apply_sky(engine::World& world) {
    pending::Cell<Sky> cell = world.resource<Pending>().cell;  // shares the thread's store
    // Nothing comes back while the thread is still loading, nor after it failed, so most updates
    // end here.
    std::optional<Sky> loaded = cell.take();
    if (!loaded) {
        return;
    }
    const Sky sky = *loaded;
    engine::Commands cmd = world.commands();
    for (auto [entity, light] : world.query<engine::Mut<engine::DirectionalLight>>(engine::With<Sun>{})) {
        (void)entity;
        light.write().color = sky.colors[0];
    }
    for (auto [entity, dome] : world.query<SkyDome>()) {
        (void)dome;
        // The sky's colours are baked into the vertices, so a new sky needs a new mesh; the entity
        // keeps its material and transform.
        engine::Handle<engine::Mesh> mesh =
            world.resource_mut<engine::Assets<engine::Mesh>>().write().add(build_sky_dome(sky));
        cmd.entity(entity).insert(engine::Mesh3d{mesh});
    }
    // These cameras already carry fog from the old sky, and setup_camera won't visit them again.
    for (auto [entity, camera] : world.query<engine::Camera3d>()) {
        (void)camera;
        cmd.entity(entity).insert(sky_fog(sky));
    }
    cmd.insert_resource(engine::ClearColor{sky.colors[7]});
    cmd.insert_resource(sky_ambient(sky));
    cmd.run_system_with(&water::tint, sky);
    cmd.insert_resource(sky);
}

void setup_camera(engine::World& world) {
    const Sky& sky = world.resource<Sky>();
    engine::Commands cmd = world.commands();
    // The filter matches a camera only when newly added, so settings changed on it later aren't
    // overwritten on each update.
    for (auto [entity, camera] : world.query<engine::Camera3d>(engine::Added<engine::Camera3d>{})) {
        (void)camera;
        cmd.entity(entity)
            .insert(engine::Tonemapping::None)
            .insert(engine::Exposure{0.0f})
            .insert(sky_fog(sky));
    }
}

void follow_camera(engine::World& world) {
    auto camera = world.single<engine::GlobalTransform>(engine::With<engine::Camera3d>{});
    if (!camera) {
        return;
    }
    // The global transform gives the scene position even when the camera hangs under a moving
    // parent.
    glm::vec3 at = std::get<1>(*camera).translation();
    for (auto [entity, transform] : world.query<engine::Mut<engine::Transform>>(engine::With<SkyDome>{})) {
        (void)entity;
        // Writing only on a real move leaves the dome's transform untouched while the camera
        // stands still.
        if (transform->translation != at) {
            transform.write().translation = at;
        }
    }
}

void LightingPlugin::build(engine::App& app) {
    Pending pending;
    // The thread gets its own copy of the cell, sharing one store with the copy in pending, so
    // moving pending into the app below doesn't cut the link.
    loading::spawn_counted([cell = pending.cell](loading::LoadGuard guard) {
        sky_thread(cell);
        (void)guard;  // counts the load as done when the work ends
    });
    Sky sky = default_sky();
    app.insert_resource(std::move(pending));
    app.insert_resource(engine::ClearColor{sky.colors[7]});
    app.insert_resource(sky_ambient(sky));
    app.insert_resource(sky);
    app.add_systems(engine::Startup, &setup);
    app.add_systems(engine::Update, {&apply_sky, &setup_camera, &follow_camera});
}

}  // namespace lighting
