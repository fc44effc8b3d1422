// A headless example scene, rendered into an image through the render plugin,
// saved as PNG and checked by pixel probes. It doubles as the example of
// building a renderer-using App without a window.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/embedded.hpp"
#include "engine/core/load_budget.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/input/input.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/render/render_plugin.hpp"

#include "render/render_state.hpp"

namespace engine {
namespace {

constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 180;
constexpr float FOV = 0.7853982f;
const glm::vec3 CAMERA_AT(0.0f, 0.0f, 10.0f);

// A material extension: an overlay texture and its own fragment shader.
struct Overlay {
    Handle<Image> overlay;
    void texture_bindings(std::vector<MaterialTexture>& out) const {
        out.push_back({100, 101, "overlay_texture", overlay});
    }
    static std::string fragment_shader() { return "embedded://test/overlay.frag"; }
};

constexpr char OVERLAY_SHADER[] = R"glsl(
#include "engine/pbr_functions.glsl"
uniform sampler2D overlay_texture;
#ifndef PREPASS_PIPELINE
out vec4 out_color;
#endif
void main() {
    PbrInput pbr = pbr_input_from_standard_material(gl_FrontFacing);
    pbr.material.base_color = vec4(texture(overlay_texture, uv).rgb, 1.0);
    pbr.material.base_color = alpha_discard(pbr.material, pbr.material.base_color);
#ifndef PREPASS_PIPELINE
    out_color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
#endif
}
)glsl";

// A quad in the x-y plane facing +z, centred on the origin.
Mesh quad(float width, float height) {
    Mesh m;
    float x = width / 2, y = height / 2;
    m.positions = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
    m.normals.assign(4, glm::vec3(0, 0, 1));
    m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

Image pixels(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
    Image image;
    image.width = w;
    image.height = h;
    image.data = std::move(rgba);
    image.sampler.mag_filter = FilterMode::Nearest;
    image.sampler.min_filter = FilterMode::Nearest;
    return image;
}

struct Scene {
    Handle<Image> target;
};

void spawn_scene(World& world) {
    Commands cmd = world.commands();
    auto& meshes = world.resource_mut<Assets<Mesh>>().write();
    auto& materials = world.resource_mut<Assets<StandardMaterial>>().write();
    auto& images = world.resource_mut<Assets<Image>>().write();
    Handle<Image> target = images.add(render_target_image(WIDTH, HEIGHT));
    world.insert_resource(Scene{target});

    // Camera into the image, with fog from 20 to 40 units, no tonemapping, ev100 0.
    Camera camera;
    camera.target = RenderTarget::to_image(target);
    cmd.spawn(Camera3d{}, camera, Transform::from_translation(CAMERA_AT), Tonemapping::None, Exposure{0.0f},
              DistanceFog{Color::srgb(0.2f, 0.4f, 0.6f), Color::NONE, 8.0f, FogFalloff::linear(20.0f, 40.0f)},
              DepthPrepass{});
    // Sun shining along -z at 0.6 pi lux: half of full white on a white surface facing it.
    cmd.spawn(DirectionalLight{Color::WHITE, 0.6f * 3.1415927f, false},
              Transform::from_xyz(0, 0, 5).looking_at(glm::vec3(0), glm::vec3(0, 1, 0)));

    // Lit textured quad: 2x2 texture, red in its top-left texel, white elsewhere.
    StandardMaterial lit;
    lit.base_color_texture = images.add(
        pixels(2, 2, {255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    lit.perceptual_roughness = 1.0f;
    lit.reflectance = 0.0f;
    cmd.spawn(Mesh3d{meshes.add(quad(2, 2))}, MeshMaterial3d<StandardMaterial>{materials.add(lit)},
              Transform::from_xyz(-3, 1.5, 0));

    // White backing with a half-transparent blue quad in front.
    StandardMaterial white;
    white.unlit = true;
    Handle<StandardMaterial> white_handle = materials.add(white);
    cmd.spawn(Mesh3d{meshes.add(quad(2, 2))}, MeshMaterial3d<StandardMaterial>{white_handle},
              Transform::from_xyz(0, 1.5, 0));
    StandardMaterial blue;
    blue.unlit = true;
    blue.base_color = Color::linear_rgba(0, 0, 1, 0.5f);
    blue.alpha_mode = AlphaMode::Blend;
    cmd.spawn(Mesh3d{meshes.add(quad(2, 2))}, MeshMaterial3d<StandardMaterial>{materials.add(blue)},
              Transform::from_xyz(0.5f, 1.5f, 0.5f));

    // Vertex colours: green over a white material.
    Mesh coloured = quad(2, 2);
    coloured.colors.assign(4, glm::vec4(0, 1, 0, 1));
    cmd.spawn(Mesh3d{meshes.add(coloured)}, MeshMaterial3d<StandardMaterial>{white_handle},
              Transform::from_xyz(3, 1.5, 0));

    // Skinned quad bound wholly to joint 300 of 301; the joint is posed through its parent.
    Mesh skinned = quad(1.5f, 1.5f);
    skinned.joint_indices.assign(4, {300, 0, 0, 0});
    skinned.joint_weights.assign(4, glm::vec4(1, 0, 0, 0));
    std::vector<Entity> joints;
    for (int i = 0; i < 301; ++i) {
        joints.push_back(cmd.spawn(Transform{}).id());
    }
    cmd.entity(joints[0]).insert(Transform::from_xyz(-1, 0, 0));
    cmd.entity(joints[300]).insert(Transform::from_xyz(-2, -1.5f, 0)).set_parent(joints[0]);
    auto& poses = world.resource_mut<Assets<SkinnedMeshInverseBindposes>>().write();
    StandardMaterial orange;
    orange.unlit = true;
    orange.base_color = Color::srgb(1.0f, 0.5f, 0.0f);
    cmd.spawn(
        Mesh3d{meshes.add(skinned)}, MeshMaterial3d<StandardMaterial>{materials.add(orange)},
        SkinnedMesh{poses.add(SkinnedMeshInverseBindposes{std::vector<glm::mat4>(301, glm::mat4(1.0f))}),
                    joints},
        Transform::from_xyz(0, -1.5f, 0));

    // Custom fragment shader showing its magenta overlay texture.
    ExtendedMaterial<Overlay> overlay;
    overlay.base.unlit = true;
    overlay.extension.overlay = images.add(pixels(1, 1, {255, 0, 255, 255}));
    Handle<ExtendedMaterial<Overlay>> overlay_handle =
        world.resource_mut<Assets<ExtendedMaterial<Overlay>>>().write().add(overlay);
    cmd.spawn(Mesh3d{meshes.add(quad(2, 2))}, MeshMaterial3d<ExtendedMaterial<Overlay>>{overlay_handle},
              Transform::from_xyz(3, -1.5f, 0));

    // Far away: a white wall in the fog, and a white quad that ignores fog.
    cmd.spawn(Mesh3d{meshes.add(quad(400, 400))}, MeshMaterial3d<StandardMaterial>{white_handle},
              Transform::from_xyz(0, 0, -100));
    StandardMaterial no_fog = white;
    no_fog.fog_enabled = false;
    cmd.spawn(Mesh3d{meshes.add(quad(20, 20))}, MeshMaterial3d<StandardMaterial>{materials.add(no_fog)},
              Transform::from_xyz(30, 30, -99));
}

class RenderSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const EmbeddedFile shader{"test/overlay.frag",
                                         reinterpret_cast<const std::uint8_t*>(OVERLAY_SHADER),
                                         sizeof(OVERLAY_SHADER) - 1};
        app_.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, InputPlugin{},
                         RenderPlugin{}, MaterialPlugin<ExtendedMaterial<Overlay>>{});
        embed_asset(app_, shader);
        app_.world().insert_resource(AmbientLight{Color::WHITE, 0.0f, true});
        app_.add_systems(Startup, &spawn_scene);
        // Uploads and first draws (which build the shaders) go as long as a frame's
        // loading time lasts: on a busy machine the scene may take a few frames.
        for (int frame = 0; frame < 100; ++frame) {
            app_.update();
            if (app_.world().resource<render::FrameStats>().draws.deferred == 0) {
                break;
            }
        }
        path_ =
            std::filesystem::temp_directory_path() / ("render_scene_" + std::to_string(::getpid()) + ".png");
        shoot();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Renders one frame and keeps its saved pixels in png_.
    void shoot() {
        Commands cmd = app_.world().commands();
        Entity shot = cmd.spawn(Screenshot::to_image(app_.world().resource<Scene>().target)).id();
        cmd.entity(shot).observe<ScreenshotCaptured>(save_to_disk(path_));
        app_.world().flush();
        app_.update();

        int w = 0, h = 0, channels = 0;
        stbi_uc* data = stbi_load(path_.string().c_str(), &w, &h, &channels, 4);
        ASSERT_NE(data, nullptr) << "screenshot not written to " << path_;
        ASSERT_EQ(w, static_cast<int>(WIDTH));
        ASSERT_EQ(h, static_cast<int>(HEIGHT));
        png_.assign(data, data + static_cast<std::size_t>(w) * h * 4);
        stbi_image_free(data);
    }

    // The saved pixel where a world point appears.
    glm::ivec3 probe(glm::vec3 world_point) const {
        glm::mat4 view = glm::lookAt(CAMERA_AT, CAMERA_AT + glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
        glm::mat4 projection = glm::perspective(FOV, float(WIDTH) / float(HEIGHT), 0.1f, 1000.0f);
        glm::vec3 p = glm::project(world_point, view, projection, glm::vec4(0, 0, WIDTH, HEIGHT));
        int x = static_cast<int>(p.x);
        int y = static_cast<int>(HEIGHT) - 1 - static_cast<int>(p.y);  // file rows run top down
        std::size_t i = (static_cast<std::size_t>(y) * WIDTH + x) * 4;
        return {png_[i], png_[i + 1], png_[i + 2]};
    }

    App app_;
    std::filesystem::path path_;
    std::vector<std::uint8_t> png_;
};

void expect_near(glm::ivec3 actual, glm::ivec3 expected, int tolerance, const char* what) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
    }
}

TEST_F(RenderSceneTest, LitTexturedPlaneShowsItsTexelsAtHalfLight) {
    // 0.6 pi lux at ev100 0 gives half of linear white: sRGB 188.
    expect_near(probe({-3.5f, 2.0f, 0}), {188, 0, 0}, 4, "red texel");
    expect_near(probe({-2.5f, 1.0f, 0}), {188, 188, 188}, 4, "white texel");
}

TEST_F(RenderSceneTest, BlendedQuadMixesWithWhatIsBehind) {
    // Half blue over white, mixed in linear light: (0.5, 0.5, 1) -> sRGB (188, 188, 255).
    expect_near(probe({0.2f, 1.5f, 0.5f}), {188, 188, 255}, 3, "over white");
    expect_near(probe({-0.8f, 1.5f, 0}), {255, 255, 255}, 1, "white not covered");
}

TEST_F(RenderSceneTest, VertexColoursMultiplyTheBaseColour) {
    expect_near(probe({3, 1.5f, 0}), {0, 255, 0}, 1, "vertex colour");
}

TEST_F(RenderSceneTest, SkinnedMeshFollowsItsPosedJoint) {
    expect_near(probe({-3, -1.5f, 0}), {255, 128, 0}, 1, "at the joint");
    // Its own transform and the bind pose take no part.
    glm::ivec3 rest = probe({0, -1.5f, 0});
    EXPECT_NE(rest, glm::ivec3(255, 128, 0));
}

TEST_F(RenderSceneTest, CustomShaderMaterialSamplesItsExtensionTexture) {
    expect_near(probe({3, -1.5f, 0}), {255, 0, 255}, 1, "overlay");
}

TEST_F(RenderSceneTest, DistantSurfacesTakeTheFogColourUnlessFogIsOff) {
    expect_near(probe({-40, 40, -100}), {51, 102, 153}, 2, "fogged wall");
    expect_near(probe({30, 30, -99}), {255, 255, 255}, 1, "fog disabled");
}

TEST_F(RenderSceneTest, MeshesAreUploadedOnce) {
    app_.update();
    EXPECT_EQ(app_.world().resource<render::FrameStats>().draws.uploads, 0u);
    EXPECT_GE(app_.world().resource<render::FrameStats>().draws.drawn, 8u);
}

// Draw state is kept between frames; a changed material or image must still show.
TEST_F(RenderSceneTest, ChangedMaterialsAndImagesShowInTheNextPicture) {
    World& world = app_.world();
    auto& images = world.resource_mut<Assets<Image>>().write();
    auto& overlays = world.resource_mut<Assets<ExtendedMaterial<Overlay>>>().write();
    ExtendedMaterial<Overlay>* overlay =
        overlays.get_mut(AssetId<ExtendedMaterial<Overlay>>{overlays.entries().begin()->first});
    overlay->extension.overlay = images.add(pixels(1, 1, {0, 255, 255, 255}));
    for (const auto& [index, material] : world.resource<Assets<StandardMaterial>>().entries()) {
        if (material.base_color_texture.is_valid()) {
            images.get_mut(material.base_color_texture)->data.assign(16, 255);  // the red texel turns white
        }
    }
    shoot();
    expect_near(probe({3, -1.5f, 0}), {0, 255, 255}, 1, "overlay with its new image");
    expect_near(probe({-3.5f, 2.0f, 0}), {188, 188, 188}, 4, "texel of the changed image");
    expect_near(probe({-0.8f, 1.5f, 0}), {255, 255, 255}, 1, "unchanged white");
}

// A UI-only window has just a 2D camera: it clears to the clear colour.
TEST(RenderCamera2dTest, ClearsItsImageToTheClearColour) {
    App app;
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{});
    app.insert_resource(ClearColor{Color::srgb_u8(10, 128, 250)});
    Handle<Image> target = app.world().resource_mut<Assets<Image>>().write().add(render_target_image(8, 8));
    Camera camera;
    camera.target = RenderTarget::to_image(target);
    app.world().spawn(Camera2d{}, camera);
    app.world().flush();
    std::optional<Image> captured;
    Commands cmd = app.world().commands();
    Entity shot = cmd.spawn(Screenshot::to_image(target)).id();
    cmd.entity(shot).observe<ScreenshotCaptured>(
        [&captured](World&, Entity, const ScreenshotCaptured& c) { captured = c.image; });
    app.world().flush();
    app.update();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->data[0], 10);
    EXPECT_EQ(captured->data[1], 128);
    EXPECT_EQ(captured->data[2], 250);
    EXPECT_FALSE(app.world().is_alive(shot));
}

TEST(RenderScreenshotTest, PlainImagesGiveTheirPixelsAndMissingOnesAreDropped) {
    App app;
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{});
    Handle<Image> plain = app.world().resource_mut<Assets<Image>>().write().add(pixels(1, 1, {1, 2, 3, 4}));
    Handle<Image> missing = Handle<Image>::weak(AssetId<Image>{9999});
    std::vector<Image> captured;
    Commands cmd = app.world().commands();
    std::vector<Entity> shots;
    for (const Handle<Image>& h : {plain, missing}) {
        Entity shot = cmd.spawn(Screenshot::to_image(h)).id();
        cmd.entity(shot).observe<ScreenshotCaptured>(
            [&captured](World&, Entity, const ScreenshotCaptured& c) { captured.push_back(c.image); });
        shots.push_back(shot);
    }
    app.world().flush();
    app.update();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(app.world().is_alive(shots[0]));
    EXPECT_FALSE(app.world().is_alive(shots[1]));
}

// A whole zone's meshes arriving in one frame must not stall it: new meshes are
// uploaded, and drawn for the first time, as long as the frame's loading time lasts.
// When all are in, the picture is the one drawn without any limit.
struct UploadBatch {
    static constexpr int COLUMNS = 8;
    static constexpr int ROWS = 5;
    static constexpr std::uint32_t COUNT = COLUMNS * ROWS;
    static constexpr std::uint64_t STEP_NS = 1'000'000;

    // Each frame may spend `budget_ns` on loading work; on a clock that steps at every
    // reading, an upload or a first draw (timed by two readings) takes STEP_NS.
    explicit UploadBatch(std::uint64_t budget_ns, AssetUsage usage = AssetUsage::MainAndRender) {
        app.insert_resource(FrameClock{std::make_shared<SteppingClock>(STEP_NS)});
        app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{});
        World& world = app.world();
        LoadBudget& budget = world.resource_mut<LoadBudget>().write();
        budget.min_ns = budget.max_ns = budget_ns;
        target = world.resource_mut<Assets<Image>>().write().add(render_target_image(WIDTH, HEIGHT));
        Camera camera;
        camera.target = RenderTarget::to_image(target);
        world.spawn(Camera3d{}, camera, Transform::from_translation(CAMERA_AT), Tonemapping::None);
        auto& meshes = world.resource_mut<Assets<Mesh>>().write();
        auto& materials = world.resource_mut<Assets<StandardMaterial>>().write();
        if (usage == AssetUsage::RenderOnly) {
            // A white texel leaves every colour as it is.
            Image image = pixels(1, 1, {255, 255, 255, 255});
            image.usage = usage;
            white = world.resource_mut<Assets<Image>>().write().add(std::move(image));
        }
        for (int row = 0; row < ROWS; ++row) {
            for (int column = 0; column < COLUMNS; ++column) {
                StandardMaterial material;
                material.unlit = true;
                material.base_color = Color::srgb_u8(static_cast<std::uint8_t>(30 * column),
                                                     static_cast<std::uint8_t>(50 * row), 200);
                material.base_color_texture = white;
                Mesh mesh = quad(1, 1);
                mesh.usage = usage;
                handles.push_back(meshes.add(std::move(mesh)));
                world.spawn(Mesh3d{handles.back()}, MeshMaterial3d<StandardMaterial>{materials.add(material)},
                            Transform::from_xyz(-5.25f + 1.5f * column, -3.0f + 1.5f * row, 0));
            }
        }
        world.flush();
    }

    // How many of the meshes still hold their positions in the store.
    std::size_t meshes_with_positions() {
        const auto& meshes = app.world().resource<Assets<Mesh>>();
        return static_cast<std::size_t>(
            std::count_if(handles.begin(), handles.end(),
                          [&](const Handle<Mesh>& h) { return !meshes.get(h)->positions.empty(); }));
    }

    // One frame; its draw figures.
    render::DrawStats frame() {
        app.update();
        return app.world().resource<render::FrameStats>().draws;
    }

    std::vector<std::uint8_t> picture() {
        std::optional<Image> captured;
        Commands cmd = app.world().commands();
        Entity shot = cmd.spawn(Screenshot::to_image(target)).id();
        cmd.entity(shot).observe<ScreenshotCaptured>(
            [&captured](World&, Entity, const ScreenshotCaptured& c) { captured = c.image; });
        app.world().flush();
        app.update();
        return captured ? captured->data : std::vector<std::uint8_t>{};
    }

    App app;
    Handle<Image> target;
    std::vector<Handle<Mesh>> handles;
    Handle<Image> white;  // the texture of every quad, render-only batches only
};

TEST(RenderUploadTest, LargeBatchOfNewMeshesArrivesOverSeveralFramesAndAllAreDrawn) {
    // Time for ten pieces of work a frame. New meshes are uploaded at the end of the
    // frame that asks for them and drawn from the next; first draws come before the
    // uploads: a frame that draws nine new meshes leaves time for one upload (the first
    // always goes), the next uploads nine.
    UploadBatch spread(10 * UploadBatch::STEP_NS);
    std::vector<std::uint32_t> drawn;
    for (int frame = 0; frame < 20 && (drawn.empty() || drawn.back() < UploadBatch::COUNT); ++frame) {
        drawn.push_back(spread.frame().drawn);
    }
    EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0, 9, 10, 19, 20, 29, 30, 39, 40}));
    EXPECT_EQ(spread.frame().uploads, 0u);
    EXPECT_EQ(spread.meshes_with_positions(), std::size_t{UploadBatch::COUNT}) << "kept for the program";

    UploadBatch at_once(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(at_once.frame().drawn, UploadBatch::COUNT);
    std::vector<std::uint8_t> expected = at_once.picture();
    ASSERT_EQ(expected.size(), std::size_t{WIDTH} * HEIGHT * 4);
    EXPECT_TRUE(spread.picture() == expected) << "the picture once everything is uploaded";
}

TEST(RenderUploadTest, RenderOnlyMeshesAndImagesAreEmptiedOnceUploadedAndStillDrawn) {
    UploadBatch batch(10 * UploadBatch::STEP_NS, AssetUsage::RenderOnly);
    // Besides meshes, the first frame uploads two images: the target and the white texture.
    const std::uint32_t meshes = batch.frame().uploads - 2;
    ASSERT_LT(meshes, UploadBatch::COUNT);
    batch.frame();  // empties what the first frame uploaded, before its own uploads
    EXPECT_EQ(batch.meshes_with_positions(), std::size_t{UploadBatch::COUNT - meshes});
    EXPECT_TRUE(batch.app.world().resource<Assets<Image>>().get(batch.white)->data.empty());
    while (batch.frame().drawn < UploadBatch::COUNT) {
    }
    batch.frame();
    EXPECT_EQ(batch.meshes_with_positions(), 0u);
    EXPECT_EQ(batch.frame().uploads, 0u) << "an emptied asset keeps its GPU copy";

    UploadBatch kept(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(batch.picture() == kept.picture());
}

// What is on screen and takes new images (a water surface's next animation frame) gets
// them at once: nothing drops out of a frame, whatever the frame's loading time.
TEST(RenderUploadTest, DrawnMaterialsThatTakeNewImagesStayInEveryFrame) {
    UploadBatch batch(10 * UploadBatch::STEP_NS, AssetUsage::RenderOnly);
    while (batch.frame().drawn < UploadBatch::COUNT) {
    }
    World& world = batch.app.world();
    std::vector<Handle<StandardMaterial>> materials;
    for (auto [e, material] : world.query<MeshMaterial3d<StandardMaterial>>()) {
        materials.push_back(material.handle);
    }
    for (const Handle<StandardMaterial>& material : materials) {
        Handle<Image> image =
            world.resource_mut<Assets<Image>>().write().add(pixels(1, 1, {255, 255, 255, 255}));
        world.resource_mut<Assets<StandardMaterial>>().write().get_mut(material)->base_color_texture = image;
    }
    const render::DrawStats stats = batch.frame();
    EXPECT_EQ(stats.drawn, UploadBatch::COUNT);
    EXPECT_EQ(stats.uploads, UploadBatch::COUNT) << "each new image, at once";
}

// With a depth prepass, an item held back from a frame is held from both passes: one
// that wrote its depth without its colour would leave a hole in what is behind it.
TEST(RenderUploadTest, HeldFirstDrawsLeaveNoHoleInTheDepthPrepass) {
    App app;
    app.insert_resource(FrameClock{std::make_shared<SteppingClock>(UploadBatch::STEP_NS)});
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{});
    World& world = app.world();
    LoadBudget& budget = world.resource_mut<LoadBudget>().write();
    budget.min_ns = budget.max_ns = UploadBatch::STEP_NS;  // one piece of loading work a frame
    Handle<Image> target =
        world.resource_mut<Assets<Image>>().write().add(render_target_image(WIDTH, HEIGHT));
    Camera camera;
    camera.target = RenderTarget::to_image(target);
    world.spawn(Camera3d{}, camera, DepthPrepass{}, Transform::from_translation(CAMERA_AT),
                Tonemapping::None);
    auto spawn_quad = [&world](float size, glm::vec3 at, Color color) {
        StandardMaterial material;
        material.unlit = true;
        material.base_color = color;
        Handle<Mesh> mesh = world.resource_mut<Assets<Mesh>>().write().add(quad(size, size));
        Handle<StandardMaterial> look = world.resource_mut<Assets<StandardMaterial>>().write().add(material);
        world.spawn(Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{look}, Transform::from_translation(at));
        world.flush();
    };
    auto frame = [&]() {
        std::optional<Image> captured;
        Commands cmd = world.commands();
        Entity shot = cmd.spawn(Screenshot::to_image(target)).id();
        cmd.entity(shot).observe<ScreenshotCaptured>(
            [&captured](World&, Entity, const ScreenshotCaptured& c) { captured = c.image; });
        world.flush();
        app.update();
        return captured ? captured->data : std::vector<std::uint8_t>{};
    };
    // Where a world point shows: 'r' red, 'g' green, '?' anything else (the clear colour).
    auto colour_at = [](const std::vector<std::uint8_t>& picture, glm::vec3 point) {
        glm::mat4 view = glm::lookAt(CAMERA_AT, CAMERA_AT + glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
        glm::mat4 projection = glm::perspective(FOV, float(WIDTH) / float(HEIGHT), 0.1f, 1000.0f);
        glm::vec3 p = glm::project(point, view, projection, glm::vec4(0, 0, WIDTH, HEIGHT));
        std::size_t i =
            ((HEIGHT - 1 - static_cast<std::size_t>(p.y)) * WIDTH + static_cast<std::size_t>(p.x)) * 4;
        const int r = picture[i], g = picture[i + 1], b = picture[i + 2];
        return r > 150 && g < 80 && b < 80 ? 'r' : g > 150 && r < 80 && b < 80 ? 'g' : '?';
    };

    spawn_quad(8.0f, {0, 0, -1}, Color::srgb_u8(255, 0, 0));  // a red wall
    frame();
    for (int i = 0; i < 20 && world.resource<render::FrameStats>().draws.deferred > 0; ++i) {
        frame();
    }
    const std::vector<glm::vec3> fronts = {{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}};
    for (glm::vec3 at : fronts) {
        spawn_quad(1.0f, at, Color::srgb_u8(0, 255, 0));  // green ones in front, all at once
    }
    std::string seen;
    for (int i = 0; i < 30; ++i) {
        const std::vector<std::uint8_t> picture = frame();
        ASSERT_EQ(picture.size(), std::size_t{WIDTH} * HEIGHT * 4);
        std::string now;
        for (glm::vec3 at : fronts) {
            now += colour_at(picture, at);
        }
        seen += now + ' ';
        if (now == "ggg") {
            break;
        }
    }
    EXPECT_EQ(seen.find('?'), std::string::npos) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "ggg ") << seen;
    EXPECT_NE(seen.find('r'), std::string::npos) << "some arrived a frame later: " << seen;
}

// Resident memory of this process in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0.0, resident = 0.0;
    statm >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Nothing swaps a headless frame's buffers, so the renderer itself must keep a
// software driver from queueing frame after frame while the app runs ahead.
TEST(RenderHeadlessTest, FramesDoNotPileUpInTheDriver) {
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in AddressSanitizer's quarantine (256 MB) and stay resident, so
    // resident memory says nothing about what the driver keeps.
    GTEST_SKIP() << "resident memory is not measurable under AddressSanitizer";
#endif
    App app;
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{});
    World& world = app.world();
    Handle<Image> target =
        world.resource_mut<Assets<Image>>().write().add(render_target_image(WIDTH, HEIGHT));
    Camera camera;
    camera.target = RenderTarget::to_image(target);
    world.spawn(Camera3d{}, camera, Transform::from_translation(CAMERA_AT));
    // 200 x 200 quads (80,000 triangles) across the view: a few megabytes of driver work a frame.
    constexpr int CELLS = 200;
    Mesh grid;
    for (int y = 0; y <= CELLS; ++y) {
        for (int x = 0; x <= CELLS; ++x) {
            grid.positions.emplace_back(-8.0f + 16.0f * x / CELLS, -5.0f + 10.0f * y / CELLS, 0.0f);
        }
    }
    for (std::uint32_t y = 0; y < CELLS; ++y) {
        for (std::uint32_t x = 0; x < CELLS; ++x) {
            const std::uint32_t a = y * (CELLS + 1) + x, b = a + CELLS + 1;
            grid.indices.insert(grid.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    }
    StandardMaterial material;
    material.unlit = true;
    world.spawn(Mesh3d{world.resource_mut<Assets<Mesh>>().write().add(std::move(grid))},
                MeshMaterial3d<StandardMaterial>{
                    world.resource_mut<Assets<StandardMaterial>>().write().add(material)});
    world.flush();
    app.update();
    app.update();
    const double start = resident_bytes();
    for (int i = 0; i < 30; ++i) {
        app.update();
    }
    EXPECT_LT(resident_bytes() - start, 64.0 * 1024 * 1024);
}

}  // namespace
}  // namespace engine
