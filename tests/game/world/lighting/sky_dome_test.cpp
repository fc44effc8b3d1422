// The sky in the scene: dome colours and mesh, and the lighting systems in an App
// built with the game's lighting and water plugins, stepped without a GPU.
#include <cstdlib>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material.hpp"
#include "support/temp_dir.hpp"
#include "world/lighting/lighting.hpp"
#include "world/water/water.hpp"

namespace {

// The plugins' loader threads read from an empty folder, so they find nothing and
// the default sky stays unless a test hands over one itself.
const test_support::TempDir& empty_assets() {
    // Created on the first call and kept until the program exits, so it is ready during static
    // initialisation and outlives the tests that use its path.
    static test_support::TempDir dir;
    return dir;
}
// The comma expression runs the call for its side effect while globals are initialised, before a
// test can build an app whose loader threads read the asset root.
const bool ASSETS_SET = (assets::set_asset_root(empty_assets().path().string()), true);

using engine::Color;

// Entry i has red i / 20 (sRGB), so every entry differs.
lighting::Sky numbered_sky() {
    lighting::Sky sky;
    // Dividing by 20 keeps the red of all entries below 1, so none is clipped. The fog distances
    // 40 and 80 differ from the default sky's 150 and 500, so a test can tell which sky is in use.
    for (std::size_t i = 0; i < sky.colors.size(); ++i) {
        sky.colors[i] = Color::srgb(static_cast<float>(i) / 20.0f, 0.5f, 0.25f);
    }
    sky.fog_start = 40.0f;
    sky.fog_end = 80.0f;
    return sky;
}

void expect_same(const Color& a, const Color& b, const char* what = "") {
    // Both colours are converted to linear first, so the same colour in two encodings compares
    // equal. Callers that care about the encoding check space() themselves.
    glm::vec4 x = a.to_linear_vec4(), y = b.to_linear_vec4();
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(x[i], y[i], 1e-6f) << what << " component " << i;
    }
}

TEST(DomeColor, TakesEachStopAtItsHeightAndMixesInSrgbBetween) {
    lighting::Sky sky = numbered_sky();
    struct Case {
        float y;
        Color expected;
    };
    // Heights 1, 0.5, 0.25, 0.1 and 0 are the stops for entries 2 to 6, and below 0 entry 6 holds.
    // At 0.75, halfway between 0.5 and 1, sRGB red is (3 + 2) / 2 / 20 = 0.125, about 0.0143 in
    // linear terms; mixing in linear light would give about 0.0148 and fail the tolerance.
    const Case cases[] = {
        {1.0f, sky.colors[2]},
        {0.5f, sky.colors[3]},
        {0.25f, sky.colors[4]},
        {0.1f, sky.colors[5]},
        {0.0f, sky.colors[6]},
        {-0.5f, sky.colors[6]},
        {0.75f, Color::srgb(2.5f / 20.0f, 0.5f, 0.25f)},  // even mix of entries 3 and 2
        {0.05f, Color::srgb(5.5f / 20.0f, 0.5f, 0.25f)},  // even mix of entries 6 and 5
    };
    for (const auto& c : cases) {
        Color got = lighting::dome_color(sky, c.y);
        EXPECT_EQ(got.space(), Color::Space::Srgb) << c.y;
        expect_same(got, c.expected, "height");
    }
}

// At 0.75 the lower stop is entry 3, which is linear here, so halfway from black to white is
// linear 0.5. An sRGB mix would come out near 0.21 in linear terms.
TEST(DomeColor, MixesInTheLowerStopsOwnEncoding) {
    lighting::Sky sky = numbered_sky();
    sky.colors[3] = Color::linear_rgb(0, 0, 0);  // a missing band
    sky.colors[2] = Color::WHITE;
    Color half = lighting::dome_color(sky, 0.75f);
    EXPECT_EQ(half.space(), Color::Space::Linear);
    expect_same(half, Color::linear_rgb(0.5f, 0.5f, 0.5f));
}

TEST(SkyDome, HasThirtyThreeRingsOfThirtyThreePointsAndTheirTriangles) {
    lighting::Sky sky = numbered_sky();
    engine::Mesh dome = lighting::build_sky_dome(sky);
    // 33 × 33 points make 1089, and the 32 × 32 cells between them take two triangles each, 2048
    // in all.
    ASSERT_EQ(dome.positions.size(), 1089u);
    ASSERT_EQ(dome.colors.size(), 1089u);
    ASSERT_EQ(dome.indices.size(), 2048u * 3);
    // Ring 0 is the top, where all 33 points share height 1 and the colour of entry 2. Ring 32,
    // starting at index 1056, is the bottom and keeps the horizon's entry 6.
    for (std::uint32_t j = 0; j <= 32; ++j) {
        EXPECT_EQ(dome.positions[j].y, 1.0f);
        EXPECT_EQ(dome.colors[j], sky.colors[2].to_linear_vec4());
        EXPECT_EQ(dome.colors[32 * 33 + j], sky.colors[6].to_linear_vec4());
    }
    // Ring 16 lies a hair below the horizon and takes the horizon colour exactly.
    for (std::uint32_t j = 0; j <= 32; ++j) {
        // Any height below 0 gets entry 6 unmixed, which allows the exact comparison. A hair above
        // 0 would blend in a trace of entry 5.
        float y = dome.positions[16 * 33 + j].y;
        EXPECT_LT(y, 0.0f);
        EXPECT_GT(y, -1e-7f);
        EXPECT_EQ(dome.colors[16 * 33 + j], sky.colors[6].to_linear_vec4());
    }
    // Point 32 repeats point 0 of its ring.
    EXPECT_NEAR(glm::distance(dome.positions[8 * 33 + 32], dome.positions[8 * 33]), 0.0f, 1e-6f);
    // A cell with first corner h is split into (h, h + 33, h + 1) and (h + 1, h + 33, h + 34). The
    // order of the corners sets which way each triangle faces.
    EXPECT_EQ(std::vector<std::uint32_t>(dome.indices.begin(), dome.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 33, 1, 1, 33, 34}));
    // With h = 1054 the far corner is 1054 + 34 = 1088, the last of the 1089 points, so no index
    // runs past the vertices.
    std::size_t last = dome.indices.size() - 6;  // row 31, segment 31: h = 31 × 33 + 31
    EXPECT_EQ(std::vector<std::uint32_t>(dome.indices.begin() + last, dome.indices.end()),
              (std::vector<std::uint32_t>{1054, 1087, 1055, 1055, 1087, 1088}));
}

TEST(SkyDome, LiesInsideACamerasDefaultReach) {
    // The dome is centred on the camera, so its farthest point is one radius away along
    // any view direction: inside the default far plane, and beyond the default fog end.
    engine::PerspectiveProjection projection;
    // Beyond the far plane the dome would be clipped. With the fog ending nearer than the dome,
    // distant ground has faded fully into the fog colour before it reaches the sky.
    EXPECT_LT(lighting::SKY_DOME_RADIUS, projection.far);
    EXPECT_LT(lighting::default_sky().fog_end, lighting::SKY_DOME_RADIUS);
}

// ------------------------------------------------------------ the systems

engine::App lighting_app() {
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::AssetPlugin{});
    // No render plugin is added here, so the mesh and material stores are registered by hand,
    // before the plugins whose systems put the dome and the water into them.
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.add_plugins(lighting::LightingPlugin{}, water::WaterPlugin{});
    return app;
}

engine::Entity only_entity_with_dome(engine::World& world) {
    auto dome = world.single<lighting::SkyDome>();
    EXPECT_TRUE(dome);
    // Element 0 of the result is the entity; the requested components follow from element 1 on.
    return std::get<0>(*dome);
}

const engine::Mesh& dome_mesh(engine::World& world) {
    // Looks up the entity and its handle on each call, so the result is the current mesh whether a
    // new sky edits the old one or swaps the handle.
    engine::Entity dome = only_entity_with_dome(world);
    return *world.resource<engine::Assets<engine::Mesh>>().get(world.get<engine::Mesh3d>(dome)->handle);
}

engine::Entity spawn_camera(engine::World& world, glm::vec3 at) {
    return world.spawn(engine::Camera3d{}, engine::Transform::from_translation(at));
}

void hand_over(engine::World& world, const lighting::Sky& sky) {
    // This is a copy of the cell, yet a sky put into it reaches the lighting systems, because
    // copies share one slot. The sky takes effect in the next update.
    pending::Cell<lighting::Sky> cell = world.resource<lighting::Pending>().cell;
    cell.put(sky);
}

TEST(LightingScene, StartsWithSunDomeClearColourAndAmbientFromTheDefaultSky) {
    engine::App app = lighting_app();
    app.update();
    engine::World& world = app.world();
    lighting::Sky sky = lighting::default_sky();
    EXPECT_EQ(world.resource<lighting::Sky>(), sky);

    auto sun = world.single<engine::DirectionalLight, engine::Transform>(engine::With<lighting::Sun>{});
    ASSERT_TRUE(sun);
    const auto& [sun_entity, light, sun_transform] = *sun;
    EXPECT_EQ(light.color, sky.colors[0]);
    EXPECT_FLOAT_EQ(light.illuminance, 3.7699113f);
    EXPECT_FALSE(light.shadows_enabled);
    glm::vec3 along = sun_transform.forward();
    // These are the parts of (2, -5, 3) divided by its length, √38 ≈ 6.164: 2 / 6.164 = 0.3244,
    // and so on. The negative y means the light travels downward.
    EXPECT_NEAR(along.x, 0.3244f, 1e-4f);
    EXPECT_NEAR(along.y, -0.8111f, 1e-4f);
    EXPECT_NEAR(along.z, 0.4867f, 1e-4f);

    engine::Entity dome = only_entity_with_dome(world);
    // The mesh has radius 1, so the scale alone gives the dome its size of 900 units.
    EXPECT_EQ(world.get<engine::Transform>(dome)->scale, glm::vec3(900.0f));
    // The dome encloses the whole scene and would otherwise shade everything inside it.
    EXPECT_TRUE(world.has<engine::NotShadowCaster>(dome));
    const auto* material = world.resource<engine::Assets<engine::StandardMaterial>>().get(
        world.get<engine::MeshMaterial3d<engine::StandardMaterial>>(dome)->handle);
    ASSERT_TRUE(material);
    // Unlit keeps the sun from altering the sky colours. Fog must be off because the dome lies
    // beyond the fog end of 500 and would turn into plain fog colour. Culling is off because the
    // camera sees the dome from inside.
    EXPECT_TRUE(material->unlit);
    EXPECT_FALSE(material->fog_enabled);
    EXPECT_FALSE(material->cull_mode);
    EXPECT_EQ(material->alpha_mode, engine::AlphaMode::Opaque);
    EXPECT_EQ(dome_mesh(world).positions.size(), 1089u);

    // The clear colour and the fog share entry 7, so background left uncovered matches fully
    // fogged ground.
    EXPECT_EQ(world.resource<engine::ClearColor>().color, sky.colors[7]);
    const auto& ambient = world.resource<engine::AmbientLight>();
    EXPECT_EQ(ambient.color, sky.colors[1]);
    EXPECT_FLOAT_EQ(ambient.brightness, 2.6548672f);
    EXPECT_TRUE(ambient.affects_lightmapped_meshes);
}

TEST(LightingScene, EachNewCameraGetsFogNoTonemappingAndExposureZero) {
    engine::App app = lighting_app();
    engine::World& world = app.world();
    engine::Entity first = spawn_camera(world, {0, 0, 0});
    app.update();
    for (engine::Entity camera : {first}) {
        // The sky colours are meant for display as they are, and a tone curve would shift them.
        EXPECT_EQ(*world.get<engine::Tonemapping>(camera), engine::Tonemapping::None);
        EXPECT_EQ(world.get<engine::Exposure>(camera)->ev100, 0.0f);
        const auto* fog = world.get<engine::DistanceFog>(camera);
        ASSERT_TRUE(fog);
        EXPECT_EQ(fog->color, lighting::default_sky().colors[7]);
        // A fog without a directional light colour gets no glow around the sun.
        EXPECT_EQ(fog->directional_light_color, Color::NONE);
        EXPECT_FLOAT_EQ(fog->directional_light_exponent, 8.0f);
        EXPECT_FLOAT_EQ(fog->falloff.start, 150.0f);
        EXPECT_FLOAT_EQ(fog->falloff.end, 500.0f);
    }
    // Not set up again: a camera's own later choice stays.
    world.insert(first, engine::Tonemapping::AcesFitted);
    app.update();
    EXPECT_EQ(*world.get<engine::Tonemapping>(first), engine::Tonemapping::AcesFitted);
}

TEST(LightingScene, WithoutALoadedSkyNothingChanges) {
    engine::App app = lighting_app();
    engine::World& world = app.world();
    spawn_camera(world, {0, 0, 0});
    app.update();
    // The handle is kept from after the first frame; finding the same one later shows that the
    // dome's mesh was not replaced by a new asset.
    engine::Handle<engine::Mesh> mesh = world.get<engine::Mesh3d>(only_entity_with_dome(world))->handle;
    // The loader threads may finish during any of these frames, and their failure must leave the
    // default sky in place.
    for (int frame = 0; frame < 3; ++frame) {
        app.update();
    }
    EXPECT_EQ(world.resource<lighting::Sky>(), lighting::default_sky());
    EXPECT_EQ(world.get<engine::Mesh3d>(only_entity_with_dome(world))->handle, mesh);
    EXPECT_EQ(world.resource<engine::ClearColor>().color, lighting::default_sky().colors[7]);
}

TEST(LightingScene, ALoadedSkyRecoloursSunDomeFogClearColourAmbientAndWater) {
    engine::App app = lighting_app();
    engine::World& world = app.world();
    engine::Entity camera = spawn_camera(world, {0, 0, 0});
    app.update();
    // Set before the new sky arrives, to show that recolouring updates a camera's fog without
    // repeating the rest of its setup.
    world.insert(camera, engine::Tonemapping::AcesFitted);
    lighting::Sky sky = numbered_sky();
    // White in both entries makes any mix of them white, so the water check below depends on the
    // colour reaching the material and on its alpha of 0.75, not on mixing weights.
    sky.colors[8] = sky.colors[9] = Color::WHITE;
    hand_over(world, sky);
    app.update();

    EXPECT_EQ(world.resource<lighting::Sky>(), sky);
    // The sky is taken out of the cell, so later frames do not apply it again.
    EXPECT_TRUE(world.resource<lighting::Pending>().cell.empty());
    auto sun = world.single<engine::DirectionalLight>(engine::With<lighting::Sun>{});
    ASSERT_TRUE(sun);
    EXPECT_EQ(std::get<1>(*sun).color, sky.colors[0]);
    // Vertex 0 lies on the top ring, which shows entry 2.
    EXPECT_EQ(dome_mesh(world).colors[0], sky.colors[2].to_linear_vec4());
    const auto* fog = world.get<engine::DistanceFog>(camera);
    EXPECT_EQ(fog->color, sky.colors[7]);
    EXPECT_FLOAT_EQ(fog->falloff.start, 40.0f);
    EXPECT_FLOAT_EQ(fog->falloff.end, 80.0f);
    EXPECT_EQ(*world.get<engine::Tonemapping>(camera), engine::Tonemapping::AcesFitted);
    EXPECT_EQ(world.resource<engine::ClearColor>().color, sky.colors[7]);
    EXPECT_EQ(world.resource<engine::AmbientLight>().color, sky.colors[1]);
    const auto& water = world.resource<water::WaterMaterials>();
    const auto* lake = world.resource<engine::Assets<engine::StandardMaterial>>().get(water.material(0));
    ASSERT_TRUE(lake);
    EXPECT_EQ(lake->base_color, Color::srgba(1.0f, 1.0f, 1.0f, 0.75f));

    // A camera added afterwards gets the loaded sky's fog.
    engine::Entity later = spawn_camera(world, {5, 0, 0});
    app.update();
    EXPECT_FLOAT_EQ(world.get<engine::DistanceFog>(later)->falloff.end, 80.0f);
    EXPECT_EQ(world.get<engine::DistanceFog>(later)->color, sky.colors[7]);
}

TEST(LightingScene, DomeFollowsTheOneCameraAndStaysWithTwo) {
    engine::App app = lighting_app();
    engine::World& world = app.world();
    engine::Entity camera = spawn_camera(world, {10, 20, 30});
    app.update();  // the camera's global placement is known after this frame
    // The dome reads the placement computed in the previous frame, so it trails the camera by one
    // update and needs this second one to arrive.
    app.update();
    engine::Entity dome = only_entity_with_dome(world);
    EXPECT_EQ(world.get<engine::Transform>(dome)->translation, glm::vec3(10, 20, 30));
    // Following changes the translation only; overwriting the whole transform would shrink the
    // dome to radius 1.
    EXPECT_EQ(world.get<engine::Transform>(dome)->scale, glm::vec3(900.0f));

    // With two cameras there is no single one to follow, so the dome keeps its last place.
    spawn_camera(world, {-50, 0, 0});
    // The first camera moves too, so a dome still following it would end at (1, 2, 3). Two updates
    // allow for the one-frame delay before the dome is checked.
    world.get_mut<engine::Transform>(camera).write().translation = glm::vec3(1, 2, 3);
    app.update();
    app.update();
    EXPECT_EQ(world.get<engine::Transform>(dome)->translation, glm::vec3(10, 20, 30));
}

}  // namespace
