// The terrain shader's blend, drawn headless through the renderer: one flat chunk
// spawned as a tile would be, with one-colour layer textures and an alpha map of known
// weights, seen from straight above under a sun straight above.
#include <algorithm>
#include <array>
#include <optional>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "embedded/terrain_wesl.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/embedded.hpp"
#include "engine/core/color.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/render/light.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/terrain/chunk.hpp"
#include "world/terrain/terrain.hpp"
#include "world/scene/scene.hpp"

namespace {

using scene::CELL;

constexpr std::uint32_t SIZE = 256;  // the picture, square
constexpr float FOV = 0.7853982f;
constexpr float HALF = 4 * CELL;  // half the chunk's width
const glm::vec3 CENTRE(-HALF, 0.0f, -HALF);  // the chunk's middle: it runs toward -x and -z
const glm::vec3 EYE = CENTRE + glm::vec3(0.0f, 45.0f, 0.0f);
const glm::vec3 SCREEN_UP(0.0f, 0.0f, -1.0f);

// One texel of sRGB colour; its alpha is 0, which the blend must ignore.
engine::Image layer_texture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    engine::Image image;
    image.width = image.height = 1;
    image.data = {r, g, b, 0};
    return image;
}

// The alpha map's weights (0..255 for red, green, blue) in one of 8 regions: strip
// 0..3 of 2 cells across the columns, by half 0..1 of 4 cells across the rows.
struct Region {
    int strip;
    int half;
    std::array<std::uint8_t, 3> weights;
    glm::vec3 linear;  // the blended colour expected there, in linear light
    const char* what;
};

const Region REGIONS[] = {
    {0, 0, {0, 0, 0}, {1, 1, 1}, "no weight: the base layer"},
    {1, 0, {255, 0, 0}, {1, 0, 0}, "layer 2 alone"},
    {2, 0, {0, 255, 0}, {0, 1, 0}, "layer 3 alone"},
    {3, 0, {0, 0, 255}, {0, 0, 1}, "layer 4 alone"},
    {0, 1, {255, 255, 0}, {0, 1, 0}, "layer 3 over layer 2"},
    {1, 1, {255, 255, 255}, {0, 0, 1}, "layer 4 over all"},
    {2, 1, {128, 0, 0}, {1, 0.5f, 0.5f}, "half layer 2 over the base"},
    {3, 1, {255, 128, 0}, {0.5f, 0.5f, 0}, "half layer 3 over layer 2"},
};

// 64 x 64 weights, sampled at the chunk's uv / 8: texel x = 8 x column, y = 8 x row.
engine::Image alpha_map() {
    engine::Image image;
    image.width = image.height = 64;
    image.format = engine::ImageFormat::Rgba8Unorm;
    image.sampler.mag_filter = engine::FilterMode::Nearest;
    image.sampler.min_filter = engine::FilterMode::Nearest;
    image.data.assign(64 * 64 * 4, 0);
    for (const Region& r : REGIONS) {
        for (int y = 32 * r.half; y < 32 * r.half + 32; ++y) {
            for (int x = 16 * r.strip; x < 16 * r.strip + 16; ++x) {
                std::copy(r.weights.begin(), r.weights.end(), image.data.begin() + (y * 64 + x) * 4);
            }
        }
    }
    return image;
}

terrain::TileData flat_chunk_tile() {
    qel_adt::McnkHeader header;
    header.position = {scene::ORIGIN_X, scene::ORIGIN_Y, scene::ORIGIN_Z};  // the scene origin
    qel_adt::McnrChunk normals;
    for (auto& n : normals.normals) {
        n = {0, 0, 127};  // up
    }
    terrain::TileData tile;
    tile.textures = {layer_texture(255, 255, 255), layer_texture(255, 0, 0), layer_texture(0, 255, 0),
                     layer_texture(0, 0, 255)};
    tile.chunks.push_back(
        {terrain::build_chunk_mesh(header, qel_adt::McvtChunk{}, normals), alpha_map(), {0, 1, 2, 3}});
    return tile;
}

// Renders the chunk once it is spawned; the picture's RGBA pixels, top row first.
std::optional<engine::Image> render_chunk() {
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{}, engine::RenderPlugin{},
                    engine::MaterialPlugin<terrain::TerrainMaterial>{});
    engine::embed_asset(app, embedded::terrain_wesl);
    app.insert_resource(terrain::Pending{});
    app.insert_resource(terrain::Ground{});
    app.insert_resource(terrain::DoodadModels{});
    app.insert_resource(terrain::LayerTextures{});
    app.insert_resource(collision::Colliders{});
    app.add_systems(engine::Update, &terrain::spawn_terrain);
    engine::World& world = app.world();
    world.insert_resource(engine::AmbientLight{engine::Color::WHITE, 0.0f, true});

    engine::Handle<engine::Image> target = world.resource_mut<engine::Assets<engine::Image>>().write().add(
        engine::render_target_image(SIZE, SIZE));
    engine::Camera camera;
    camera.target = engine::RenderTarget::to_image(target);
    world.spawn(engine::Camera3d{}, camera, engine::PerspectiveProjection{.fov = FOV},
                engine::Transform::from_translation(EYE).looking_at(CENTRE, SCREEN_UP),
                engine::Tonemapping::None, engine::Exposure{0.0f});
    // 0.6 pi lux at ev100 0 lights a surface facing it to half its linear colour.
    world.spawn(engine::DirectionalLight{engine::Color::WHITE, 0.6f * 3.1415927f, false},
                engine::Transform::from_xyz(0, 10, 0).looking_at(glm::vec3(0.0f), SCREEN_UP));
    pending::Cell<terrain::TileData> tiles = world.resource<terrain::Pending>().tiles;  // shares the list
    tiles.push(flat_chunk_tile());
    for (int i = 0; i < 3; ++i) {
        app.update();
    }

    std::optional<engine::Image> captured;
    engine::Commands cmd = world.commands();
    engine::Entity shot = cmd.spawn(engine::Screenshot::to_image(target)).id();
    cmd.entity(shot).observe<engine::ScreenshotCaptured>(
        [&](engine::World&, engine::Entity, const engine::ScreenshotCaptured& c) { captured = c.image; });
    world.flush();
    app.update();
    return captured;
}

// Like the game's other drawing tests it needs the headless GL the game's screenshot
// mode draws with; without it the renderer says why on a "[render]" line.
TEST(TerrainShader, EachLayerShowsAtFullWeightAndHalfWeightsMix) {
    std::optional<engine::Image> picture = render_chunk();
    ASSERT_TRUE(picture) << "nothing drawn";
    ASSERT_EQ(picture->width, SIZE);

    const glm::mat4 view = glm::lookAt(EYE, CENTRE, SCREEN_UP);
    const glm::mat4 projection = glm::perspective(FOV, 1.0f, 0.1f, 1000.0f);
    for (const Region& r : REGIONS) {
        SCOPED_TRACE(r.what);
        const glm::vec3 middle(-(2.0f * r.strip + 1.0f) * CELL, 0.0f, -(4.0f * r.half + 2.0f) * CELL);
        const glm::vec3 p = glm::project(middle, view, projection, glm::vec4(0, 0, SIZE, SIZE));
        const auto x = static_cast<std::size_t>(p.x);
        const auto y = SIZE - 1 - static_cast<std::size_t>(p.y);  // rows run top down
        const std::uint8_t* pixel = &picture->data[(y * SIZE + x) * 4];
        for (int c = 0; c < 3; ++c) {
            const float lit = 0.5f * r.linear[c];
            EXPECT_NEAR(pixel[c], 255.0f * engine::linear_to_srgb(lit), 3.0f) << "channel " << c;
        }
    }
}

}  // namespace
