// The UI painted headless over a cleared target: a panel with rounded corners and
// text, a clipped child, saved as a screenshot file.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/events.hpp"
#include "engine/input/input.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/render/image_file.hpp"
#include "engine/ui/ui.hpp"

#include "render/gl_context.hpp"
#include "render/gl_renderer.hpp"
#include "ui/ui_painter.hpp"

namespace {

using namespace engine;
using namespace engine::ui;

constexpr std::uint32_t W = 320;
constexpr std::uint32_t H = 200;

struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::array<int, 3> at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 3) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
    }
}

TEST(UiPaint, PanelWithTextIsPaintedOverTheScene) {
    auto context = render::HeadlessContext::create();
    if (!context) {
        GTEST_SKIP() << "no headless GL: " << context.error();
    }
    ASSERT_TRUE((*context)->make_current());
    render::ShaderLibrary shaders;
    render::GlRenderer renderer(&shaders);
    const render::GpuTarget& target = renderer.target(1, W, H);
    render::ViewData view;
    view.clear_color = Color::srgb(0.0f, 0.0f, 0.5f).to_linear_vec4();
    std::vector<render::DrawItem> none;
    renderer.draw_view(view, target, none);

    App app;
    app.insert_resource(UiViewport{{W, H}, 1.0f});
    app.add_plugins(UiPlugin{});
    World& w = app.world();
    Node panel_style;
    panel_style.position_type = PositionType::Absolute;
    panel_style.left = Val::px(20);
    panel_style.top = Val::px(20);
    panel_style.width = Val::px(200);
    panel_style.height = Val::px(100);
    panel_style.padding = Edges::all(Val::px(10));
    panel_style.flex_direction = FlexDirection::Column;
    panel_style.overflow = Overflow::Clip;
    Entity panel =
        w.spawn(panel_style, BackgroundColor{Color::srgb(0.8f, 0.2f, 0.2f)}, BorderRadius::all(12));
    w.spawn_child(panel, Node{}, Text::with("Velmora\nGame", 24));
    Node wide;
    wide.width = Val::px(400);
    wide.height = Val::px(10);
    w.spawn_child(panel, wide, BackgroundColor{Color::srgb(0.0f, 1.0f, 0.0f)});
    app.update();
    paint_ui(w, target.framebuffer, W, H);

    Pixels shot{renderer.read_pixels(target)};
    expect_near(shot.at(5, 5), {0, 0, 128});  // the scene
    expect_near(shot.at(120, 110), {204, 51, 51});  // the panel
    expect_near(shot.at(21, 21), {0, 0, 128}, 40);  // outside the rounded corner
    // The green bar stops at the panel's edge.
    const ComputedNode& bar = *w.get<ComputedNode>(w.children(panel)[1]);
    int bar_y = static_cast<int>(bar.rect.min.y) + 5;
    expect_near(shot.at(200, bar_y), {0, 255, 0});
    expect_near(shot.at(240, bar_y), {0, 0, 128});
    // White text inside the panel's content box.
    int bright = 0;
    for (int y = 30; y < 100; ++y) {
        for (int x = 30; x < 210; ++x) {
            auto p = shot.at(x, y);
            bright += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    }
    EXPECT_GT(bright, 100);

    std::filesystem::path file = std::filesystem::temp_directory_path() / "velmora_ui_paint_test.png";
    ASSERT_TRUE(render::save_image_file(file, W, H, shot.rgba));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
    std::filesystem::remove(file);
}

// The 3D pass binds a sampler object per texture unit; when its last draw leaves a
// mipmapped one on the unit the painter takes for its single-level atlas, the
// glyphs must still show.
TEST(UiPaint, TextShowsAfterAViewEndingWithAMipmappedTexture) {
    auto context = render::HeadlessContext::create();
    if (!context) {
        GTEST_SKIP() << "no headless GL: " << context.error();
    }
    ASSERT_TRUE((*context)->make_current());
    render::ShaderLibrary shaders;
    render::GlRenderer renderer(&shaders);
    const render::GpuTarget& target = renderer.target(1, W, H);
    Image texture;  // 2 x 2 black, then its 1 x 1 level
    texture.width = texture.height = 2;
    texture.mip_level_count = 2;
    texture.data.assign(Image::level_size(2, 2, 0) + Image::level_size(2, 2, 1), 0);
    Mesh quad;  // the whole target, in clip coordinates
    quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    render::DrawMaterial material;
    material.params.unlit = true;
    material.base_color_texture = renderer.image(1, 0, texture);
    std::vector<render::DrawItem> items = {{renderer.mesh(1, 0, quad), &material}};
    render::ViewData view;
    view.camera_position = glm::vec3(0, 0, 1);
    view.clear_color = glm::vec4(0, 0, 0, 1);
    renderer.draw_view(view, target, items);
    ASSERT_EQ(renderer.take_stats().drawn, 1u);

    App app;
    app.insert_resource(UiViewport{{W, H}, 1.0f});
    app.add_plugins(UiPlugin{});
    app.world().spawn(Node{}, Text::with("Velmora Game", 32));
    app.update();
    paint_ui(app.world(), target.framebuffer, W, H);

    Pixels shot{renderer.read_pixels(target)};
    int bright = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < static_cast<int>(W); ++x) {
            auto p = shot.at(x, y);
            bright += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    }
    EXPECT_GT(bright, 100);
}

// The whole path: a camera renders into an image, the renderer paints the UI over
// it, and the screenshot of that image shows the panel and its text.
TEST(UiPaint, HeadlessScreenshotShowsTheUiOverTheCamerasImage) {
    if (!render::HeadlessContext::create()) {
        GTEST_SKIP() << "no headless GL";
    }
    std::optional<Image> captured;
    {
        App app;
        app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, InputPlugin{},
                        RenderPlugin{}, UiPlugin{});
        app.insert_resource(UiViewport{{W, H}, 1.0f});
        World& w = app.world();
        Handle<Image> target = w.resource_mut<Assets<Image>>().write().add(render_target_image(W, H));
        Camera camera;
        camera.target = RenderTarget::to_image(target);
        camera.clear_color = ClearColorConfig::custom(Color::srgb(0.0f, 0.0f, 0.5f));
        w.spawn(Camera3d{}, camera, Transform::from_xyz(0, 0, 5));
        Node box;
        box.position_type = PositionType::Absolute;
        box.right = Val::px(8);
        box.top = Val::px(8);
        box.padding = Edges::all(Val::px(6));
        Entity panel = w.spawn(box, BackgroundColor{Color::srgba(0.0f, 0.0f, 0.0f, 0.5f)});
        Text readout = Text::with("X 10311.3  Y 832.5  Z 1326.4\nFacing N (0)", 16);
        readout.justify = JustifyText::Right;
        w.spawn_child(panel, Node{}, readout);
        app.update();
        Entity shot = w.commands().spawn(Screenshot::to_image(target)).id();
        w.commands().entity(shot).observe<ScreenshotCaptured>(
            [&](World&, Entity, const ScreenshotCaptured& c) { captured = c.image; });
        w.flush();
        app.update();
    }  // the app and its GL objects go away without complaint
    ASSERT_TRUE(captured);
    Pixels shot{captured->data};
    expect_near(shot.at(5, 100), {0, 0, 128});
    // Under the half-black box the scene's blue is darkened (blended in linear light).
    auto under = shot.at(W - 12, 12);
    EXPECT_LT(under[2], 110);
    EXPECT_GT(under[2], 60);
    int bright = 0;
    for (int y = 8; y < 60; ++y) {
        for (int x = 0; x < static_cast<int>(W); ++x) {
            auto p = shot.at(x, y);
            bright += p[0] > 200 && p[1] > 200;
        }
    }
    EXPECT_GT(bright, 100);
}

}  // namespace
