// The OpenGL side of the renderer without the entity world: uploads of odd
// meshes and images, shader preprocessing, read-back row order and image files.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/color.hpp"
#include "engine/render/image_file.hpp"

#include "render/gl_context.hpp"
#include "render/gl_renderer.hpp"
#include "render/shader_library.hpp"

namespace engine::render {
namespace {

// Draws small scenes into offscreen targets through a headless OpenGL context and compares the
// pixels read back; separate tests cover shader text and image files. A test builds a Mesh and a
// DrawMaterial, uploads the mesh under a key and version, lists DrawItems, calls draw_view and
// then read_pixels. Draw items point to materials and uploaded meshes, so those must outlive the
// draw. The fixture creates the context before the renderer and drops the renderer first, because
// its OpenGL objects need a live context.
class GlRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = HeadlessContext::create();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use renderer_
        // without checking it. TearDown still runs, and resetting an empty pointer does nothing.
        ASSERT_TRUE(made) << made.error();
        context_ = std::move(*made);
        renderer_ = std::make_unique<GlRenderer>(&shaders_);
    }
    void TearDown() override { renderer_.reset(); }

    // A unlit quad in the x-y plane covering [x0, x1] x [y0, y1], facing +z.
    static Mesh quad(float x0, float y0, float x1, float y1) {
        Mesh m;
        // Corners run counter-clockwise seen from +z, which makes that side the front face.
        // Normals, uvs and colours stay empty unless a test fills them.
        m.positions = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        m.indices = {0, 1, 2, 0, 2, 3};
        return m;
    }
    static DrawMaterial unlit(glm::vec4 color) {
        DrawMaterial m;
        // Colours are linear here and are sRGB encoded when stored. Without lighting, 0 and 1 come
        // back as exactly 0 and 255.
        m.params.base_color = color;
        m.params.unlit = true;
        return m;
    }
    // Orthographic-like view: identity matrices, so positions are clip coordinates.
    static ViewData flat_view(glm::vec4 clear) {
        ViewData v;
        // The position is separate from the matrices, which keep their defaults; it puts the
        // camera on the +z side of the quads.
        v.camera_position = glm::vec3(0, 0, 1);
        v.clear_color = clear;
        return v;
    }
    static std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t x, std::uint32_t y) {
        // Rows are counted from the top and hold four bytes per pixel: in an 8 wide image, pixel
        // (4, 1) starts at byte (8 + 4) * 4 = 48.
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    // Members are destroyed in reverse order, so the renderer goes before the context, and the
    // library it points to goes last. Keep this order.
    ShaderLibrary shaders_;
    std::unique_ptr<HeadlessContext> context_;
    std::unique_ptr<GlRenderer> renderer_;
};

TEST_F(GlRendererTest, ReadPixelsReturnsTopRowFirst) {
    const GpuTarget& target = renderer_->target(1, 8, 8);
    // Covers y from 0 to 1, which is rows 0 to 3 of 8. OpenGL itself reads the bottom row first,
    // so without a flip the two checked rows would swap colours.
    Mesh top_half = quad(-1, 0, 1, 1);
    DrawMaterial red = unlit({1, 0, 0, 1});
    std::vector<DrawItem> items = {{renderer_->mesh(1, 0, top_half), &red}};
    renderer_->draw_view(flat_view({0, 0, 1, 1}), target, items);
    auto rgba = renderer_->read_pixels(target);
    EXPECT_EQ(pixel(rgba, 8, 4, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(rgba, 8, 4, 6), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(GlRendererTest, ClearColourIsStoredSrgbEncoded) {
    const GpuTarget& target = renderer_->target(1, 4, 4);
    std::vector<DrawItem> none;
    // 0.5 becomes about 0.214 in linear light and must be stored as 128 again. Stored without
    // encoding it would be about 55.
    renderer_->draw_view(flat_view({srgb_to_linear(0.5f), 0, 0, 1}), target, none);
    auto rgba = renderer_->read_pixels(target);
    EXPECT_NEAR(pixel(rgba, 4, 2, 2)[0], 128, 1);
}

// Odd meshes draw what they can and never crash.
TEST_F(GlRendererTest, OddMeshesDrawWhatTheyCan) {
    struct Case {
        const char* name;
        Mesh mesh;
        bool expect_red_center;
    };
    Mesh partial = quad(-1, -1, 1, 1);
    partial.indices.push_back(0);  // 7 indices: one stray index
    Mesh out_of_range = quad(-1, -1, 1, 1);
    out_of_range.indices = {0, 1, 99, 0, 2, 3};  // first triangle names a missing vertex
    Mesh unindexed;
    // Six positions form two triangles that fill the view; the seventh belongs to no triangle and
    // has to be ignored.
    unindexed.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 0}};
    Mesh short_attributes = quad(-1, -1, 1, 1);
    // One normal, one colour and two uvs for four vertices: the upload must not read past the end
    // of these arrays.
    short_attributes.normals = {{0, 0, 1}};
    short_attributes.colors = {{1, 1, 1, 1}};
    short_attributes.uvs = {{0, 0}, {1, 0}};
    std::vector<Case> cases = {
        {"empty", Mesh{}, false},
        {"indices only",
         [] {
             Mesh m;
             m.indices = {0, 1, 2};
             return m;
         }(),
         false},
        {"partial triangle", partial, true},
        {"index out of range", out_of_range, true},  // (0,2,3) still covers the centre's upper-left half
        {"unindexed with stray vertex", unindexed, true},
        {"short attribute arrays", short_attributes, true},
    };
    const GpuTarget& target = renderer_->target(1, 9, 9);
    DrawMaterial red = unlit({1, 0, 0, 1});
    // Each case gets its own key, since a repeated key and version would return the mesh uploaded
    // for an earlier case.
    std::uint64_t key = 10;
    for (Case& c : cases) {
        std::vector<DrawItem> items = {{renderer_->mesh(key++, 0, c.mesh), &red}};
        renderer_->draw_view(flat_view({0, 0, 0, 1}), target, items);
        auto rgba = renderer_->read_pixels(target);
        // Pixel (3, 3) lies up and left of the centre (4, 4), so it is inside triangle (0, 2, 3)
        // and off the diagonal shared by both triangles. That lets the out-of-range case pass with
        // one triangle left.
        EXPECT_EQ(pixel(rgba, 9, 3, 3)[0] == 255, c.expect_red_center) << c.name;
    }
}

TEST_F(GlRendererTest, MeshIsUploadedOncePerVersion) {
    Mesh m = quad(-1, -1, 1, 1);
    // Taking the statistics also resets them, so each later count covers just the calls since the
    // previous take.
    renderer_->take_stats();
    const GpuMesh* first = renderer_->mesh(5, 1, m);
    EXPECT_EQ(renderer_->mesh(5, 1, m), first);
    EXPECT_EQ(renderer_->take_stats().uploads, 1u);
    // Same key with a new version: the data is uploaded again even though the mesh did not change.
    renderer_->mesh(5, 2, m);
    EXPECT_EQ(renderer_->take_stats().uploads, 1u);
}

// Meshes with and without vertex colours in one view: colours tint the material,
// a mesh without them shows the material's colour as if they were white.
TEST_F(GlRendererTest, VertexColoursTintAndMeshesWithoutThemStayWhite) {
    // The plain quad fills columns 0 to 3 and the coloured one columns 4 to 7. Yellow (1, 1, 0)
    // times green (0, 1, 0) leaves (0, 1, 0) on the right.
    Mesh plain = quad(-1, -1, 0, 1);
    Mesh colored = quad(0, -1, 1, 1);
    colored.colors.assign(4, glm::vec4(0, 1, 0, 1));
    DrawMaterial yellow = unlit({1, 1, 0, 1});
    const GpuTarget& target = renderer_->target(1, 8, 8);
    std::vector<DrawItem> items = {{renderer_->mesh(1, 0, plain), &yellow},
                                   {renderer_->mesh(2, 0, colored), &yellow}};
    renderer_->draw_view(flat_view({0, 0, 0, 1}), target, items);
    auto rgba = renderer_->read_pixels(target);
    EXPECT_EQ(pixel(rgba, 8, 1, 4), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
    EXPECT_EQ(pixel(rgba, 8, 6, 4), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(GlRendererTest, TexturedQuadUsesImageSamplerAndMipLevels) {
    // 2x2 level 0 (red, green / blue, white), then a 1x1 level 1 in black.
    Image image;
    image.width = 2;
    image.height = 2;
    image.format = ImageFormat::Rgba8Unorm;
    image.mip_level_count = 2;
    // Levels follow each other without gaps: 16 bytes for the four texels of level 0, then 4 bytes
    // for level 1.
    image.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    // Nearest filtering in all three settings returns unmixed texels, so the pixels can be
    // compared exactly.
    image.sampler.mag_filter = FilterMode::Nearest;
    image.sampler.min_filter = FilterMode::Nearest;
    image.sampler.mipmap_filter = FilterMode::Nearest;
    Mesh m = quad(-1, -1, 1, 1);
    m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};  // image top row at the top
    DrawMaterial material = unlit({1, 1, 1, 1});
    material.base_color_texture = renderer_->image(1, 0, image);

    // Each texel covers a block of 4x4 pixels, and the checked pixels sit well inside their
    // blocks.
    const GpuTarget& big = renderer_->target(1, 8, 8);  // magnified: level 0
    std::vector<DrawItem> items = {{renderer_->mesh(1, 0, m), &material}};
    renderer_->draw_view(flat_view({0, 0, 0, 1}), big, items);
    auto rgba = renderer_->read_pixels(big);
    EXPECT_EQ(pixel(rgba, 8, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(rgba, 8, 6, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(rgba, 8, 1, 6), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

    // One pixel now spans two texels in each direction; log2(2) = 1 selects level 1, whose black
    // differs from the level 0 colours.
    const GpuTarget& tiny = renderer_->target(2, 1, 1);  // minified to one pixel: level 1
    renderer_->draw_view(flat_view({0, 0, 0, 1}), tiny, items);
    EXPECT_EQ(pixel(renderer_->read_pixels(tiny), 1, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST_F(GlRendererTest, ImageWithShortDataStillDraws) {
    Image image;
    image.width = 64;
    image.height = 64;
    // Seven is the full chain for 64 texels: 64, 32, 16, 8, 4, 2, 1.
    image.mip_level_count = 7;
    image.data.resize(10);  // not even one level
    Mesh m = quad(-1, -1, 1, 1);
    DrawMaterial material = unlit({1, 1, 1, 1});
    material.base_color_texture = renderer_->image(1, 0, image);
    ASSERT_NE(material.base_color_texture, nullptr);
    const GpuTarget& target = renderer_->target(1, 4, 4);
    std::vector<DrawItem> items = {{renderer_->mesh(1, 0, m), &material}};
    renderer_->draw_view(flat_view({0, 0, 0, 1}), target, items);
    // The material is white, so full red shows that the quad was drawn and that the missing texels
    // did not darken it.
    EXPECT_EQ(pixel(renderer_->read_pixels(target), 4, 2, 2)[0], 255);
}

TEST_F(GlRendererTest, FrustumCullingSkipsMeshesOutsideTheView) {
    Mesh m = quad(-0.1f, -0.1f, 0.1f, 0.1f);
    DrawMaterial material = unlit({1, 1, 1, 1});
    const GpuMesh* gpu = renderer_->mesh(1, 0, m);
    // One mesh at three places. The first stays in view, the second spans x from 4.9 to 5.1 and
    // the third sits at z = 3, both outside the clip range of -1 to 1.
    std::vector<DrawItem> items = {
        {gpu, &material, glm::mat4(1.0f)},
        {gpu, &material, glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0))},
        {gpu, &material, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3))},  // beyond the far plane
    };
    // Clears the counters so that the check below sees this one draw_view.
    renderer_->take_stats();
    renderer_->draw_view(flat_view({0, 0, 0, 1}), renderer_->target(1, 4, 4), items);
    DrawStats stats = renderer_->take_stats();
    EXPECT_EQ(stats.drawn, 1u);
    EXPECT_EQ(stats.culled, 2u);
}

// One full-screen quad over a grey clear colour, per alpha mode and face setting.
TEST_F(GlRendererTest, AlphaModesAndCullingDecideWhatReachesThePixel) {
    struct Case {
        const char* name;
        AlphaMode mode;
        glm::vec4 color;
        // Picks the mesh with reversed winding, which shows its back face to the camera.
        bool clockwise;
        std::optional<Face> cull;
        std::array<int, 3> expected;  // stored sRGB bytes
    };
    // Linear value that is stored as byte 128, so an untouched pixel reads 128 in each channel.
    const float grey = srgb_to_linear(128.0f / 255.0f);
    // Blending happens in linear light, where the grey is about 0.216. Half of it is 0.108, stored
    // as about 93, for both blend and multiply; adding 0.5 gives 0.716, stored as 220. The two
    // mask cases use alpha 0.3 and 0.7, on either side of the cutoff.
    std::vector<Case> cases = {
        {"opaque ignores alpha", AlphaMode::Opaque, {1, 0, 0, 0.1f}, false, Face::Back, {255, 0, 0}},
        {"mask below cutoff is dropped",
         AlphaMode::Mask,
         {1, 0, 0, 0.3f},
         false,
         Face::Back,
         {128, 128, 128}},
        {"mask above cutoff is opaque", AlphaMode::Mask, {1, 0, 0, 0.7f}, false, Face::Back, {255, 0, 0}},
        {"blend mixes", AlphaMode::Blend, {0, 0, 0, 0.5f}, false, Face::Back, {93, 93, 93}},
        {"add adds", AlphaMode::Add, {0.5f, 0, 0, 1}, false, Face::Back, {220, 128, 128}},
        {"multiply multiplies", AlphaMode::Multiply, {0.5f, 1, 1, 1}, false, Face::Back, {93, 128, 128}},
        {"back faces are culled", AlphaMode::Opaque, {1, 0, 0, 1}, true, Face::Back, {128, 128, 128}},
        {"no culling draws back faces", AlphaMode::Opaque, {1, 0, 0, 1}, true, std::nullopt, {255, 0, 0}},
        {"front culling drops front faces",
         AlphaMode::Opaque,
         {1, 0, 0, 1},
         false,
         Face::Front,
         {128, 128, 128}},
    };
    const GpuTarget& target = renderer_->target(1, 4, 4);
    Mesh front = quad(-1, -1, 1, 1);
    Mesh back = front;
    // The same corners with two indices of each triangle swapped, so both turn clockwise seen from
    // +z.
    back.indices = {0, 2, 1, 0, 3, 2};
    const GpuMesh* front_gpu = renderer_->mesh(1, 0, front);
    const GpuMesh* back_gpu = renderer_->mesh(2, 0, back);
    for (const Case& c : cases) {
        DrawMaterial material = unlit(c.color);
        material.params.alpha_mode = c.mode;
        material.params.cull_mode = c.cull;
        std::vector<DrawItem> items = {{c.clockwise ? back_gpu : front_gpu, &material}};
        // The view is cleared to grey for each case, so nothing drawn by the case before shows
        // through.
        renderer_->draw_view(flat_view({grey, grey, grey, 1}), target, items);
        auto p = pixel(renderer_->read_pixels(target), 4, 2, 2);
        for (int ch = 0; ch < 3; ++ch) {
            // The tolerance of 2 leaves room for rounding in the blend and in the sRGB encoding.
            EXPECT_NEAR(p[ch], c.expected[ch], 2) << c.name << " channel " << ch;
        }
    }
}

// The depth prepass runs the prepass variant of each material's shader, so a
// masked-out surface leaves no depth behind to hide what is under it.
TEST_F(GlRendererTest, DepthPrepassKeepsMaskedHolesOpen) {
    Mesh m = quad(-1, -1, 1, 1);
    const GpuMesh* gpu = renderer_->mesh(1, 0, m);
    DrawMaterial red = unlit({1, 0, 0, 1});
    // Alpha 0.2 is below the mask cutoff, so no fragment of this quad survives.
    DrawMaterial hole = unlit({0, 1, 0, 0.2f});
    hole.params.alpha_mode = AlphaMode::Mask;
    DrawMaterial green = unlit({0, 1, 0, 1});
    glm::mat4 near = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.2f));
    glm::mat4 far = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -0.2f));
    ViewData view = flat_view({0, 0, 0, 1});
    // If the prepass ignored the mask, the hole would leave its depth at z = -0.2, the red quad at
    // 0.2 would then fail the depth test, and the pixel would keep the black clear colour.
    view.depth_prepass = true;
    const GpuTarget& target = renderer_->target(1, 4, 4);
    struct Case {
        const char* name;
        const DrawMaterial* front;
        std::array<std::uint8_t, 4> expected;
    };
    for (const Case& c :
         {Case{"masked hole", &hole, {255, 0, 0, 255}}, Case{"opaque cover", &green, {0, 255, 0, 255}}}) {
        // NDC depth grows with z here, so the quad at -0.2 is the one in front.
        std::vector<DrawItem> items = {{gpu, &red, near}, {gpu, c.front, far}};
        renderer_->draw_view(view, target, items);
        EXPECT_EQ(pixel(renderer_->read_pixels(target), 4, 2, 2), c.expected) << c.name;
    }
}

// Surfaces a few centimetres apart far from the camera must not fight.
TEST_F(GlRendererTest, DepthStaysPreciseFarFromTheCamera) {
    // Large enough to fill the view: at distance 700 a 45 degree view reaches 700 * tan(22.5°),
    // about 290, to each side, and the quad reaches 300.
    Mesh m = quad(-300, -300, 300, 300);
    const GpuMesh* gpu = renderer_->mesh(1, 0, m);
    DrawMaterial red = unlit({1, 0, 0, 1});
    DrawMaterial green = unlit({0, 1, 0, 1});
    ViewData view = flat_view({0, 0, 0, 1});
    view.camera_position = glm::vec3(0);
    // With these planes an ordinary 24-bit depth buffer has steps of about 700 * 700 / (0.1 *
    // 2^24) = 0.29 units at distance 700, far coarser than the 0.05 between the two quads.
    view.projection = glm::perspective(0.7853982f, 1.0f, 0.1f, 1000.0f);
    std::vector<DrawItem> items = {
        {gpu, &red, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -700.0f))},
        {gpu, &green, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -700.05f))},
    };
    const GpuTarget& target = renderer_->target(1, 16, 16);
    renderer_->draw_view(view, target, items);
    auto rgba = renderer_->read_pixels(target);
    int red_pixels = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The comparison adds 1 for each pure red pixel, so a single pixel won by the green quad
        // behind makes the total miss 256.
        red_pixels += rgba[i] == 255 && rgba[i + 1] == 0;
    }
    EXPECT_EQ(red_pixels, 16 * 16);
}

TEST_F(GlRendererTest, TransparentDrawsAreSortedBackToFront) {
    Mesh m = quad(-1, -1, 1, 1);
    const GpuMesh* gpu = renderer_->mesh(1, 0, m);
    // Half-transparent colours make the order visible: red first gives 0.5, then blue over it
    // leaves red 0.25 and blue 0.5. In the other order the two results would be swapped.
    DrawMaterial red = unlit({1, 0, 0, 0.5f});
    red.params.alpha_mode = AlphaMode::Blend;
    DrawMaterial blue = unlit({0, 0, 1, 0.5f});
    blue.params.alpha_mode = AlphaMode::Blend;
    glm::mat4 near = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.2f));  // nearer the camera at +z
    glm::mat4 far = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -0.2f));
    // Listed near first: drawn far first, so blue ends on top.
    std::vector<DrawItem> items = {{gpu, &blue, near}, {gpu, &red, far}};
    const GpuTarget& target = renderer_->target(1, 4, 4);
    renderer_->draw_view(flat_view({0, 0, 0, 1}), target, items);
    auto p = pixel(renderer_->read_pixels(target), 4, 2, 2);
    EXPECT_NEAR(p[0], 137, 2);  // linear 0.25 red
    EXPECT_NEAR(p[2], 188, 2);  // linear 0.5 blue
}

TEST(ShaderLibraryTest, ExpandsIncludesOnceAndDefinesFlags) {
    ShaderLibrary library;
    library.add("a.glsl", "float a;\n");
    library.add("b.glsl", "#include \"a.glsl\"\nfloat b;\n");
    // a.glsl is reached twice, directly and through b.glsl, and must be expanded once, as a second
    // copy would declare the variable again. The second include is indented to show that leading
    // spaces are accepted.
    library.add("main.frag", "#include \"a.glsl\"\n  #include \"b.glsl\"\nvoid main() {}\n");
    auto text = library.preprocess("main.frag", {"PREPASS_PIPELINE"});
    ASSERT_TRUE(text) << text.error();
    // Searching backwards from position 0 tests for a prefix. The version line has to precede
    // other GLSL text, so the defines come right after it.
    EXPECT_EQ(text->rfind("#version 330 core\n#define PREPASS_PIPELINE\n", 0), 0u);
    // The first and last positions agree, so the declaration does not occur twice.
    EXPECT_EQ(text->find("float a;"), text->rfind("float a;"));
    EXPECT_NE(text->find("float b;"), std::string::npos);
    EXPECT_EQ(text->find("#include"), std::string::npos);
}

TEST(ShaderLibraryTest, MissingIncludeIsAnError) {
    ShaderLibrary library;
    library.add("main.frag", "#include \"nowhere.glsl\"\n");
    auto text = library.preprocess("main.frag", {});
    ASSERT_FALSE(text);
    // The message has to name the missing file, so that a broken include can be found from the
    // error alone.
    EXPECT_NE(text.error().find("nowhere.glsl"), std::string::npos);
}

// The binary carries the shader files exactly as they are in the source tree.
TEST(ShaderLibraryTest, EmbeddedShadersMatchTheirFiles) {
    // Three parent steps lead from this source file through tests/engine and tests to the top of
    // the tree.
    std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                                "engine/src/render/shaders";
    // The path is fixed when the test is compiled, so a binary run where the sources are absent
    // skips instead of failing.
    if (!std::filesystem::exists(dir)) {
        GTEST_SKIP() << "source tree not found";
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".glsl" && ext != ".vert" && ext != ".frag")
            continue;
        ++files;
        // Binary mode prevents line-ending conversion, which would make the byte comparison fail
        // on some platforms.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Nothing is added to this library, so whatever find returns was there from construction.
        // Names are "engine/" plus the file name.
        ShaderLibrary library;
        const std::string* embedded = library.find("engine/" + entry.path().filename().string());
        ASSERT_NE(embedded, nullptr) << entry.path();
        EXPECT_EQ(*embedded, text) << entry.path();
    }
    // The loop shows that each file is embedded; equal counts also catch an embedded shader whose
    // file no longer exists.
    EXPECT_EQ(files, embedded_shaders().size());
}

TEST(ImageFileTest, SavesByExtensionAndRejectsUnknownOnes) {
    // The process id in the name keeps test runs at the same time from sharing, or removing, each
    // other's directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("render_image_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    struct Case {
        const char* name;
        bool ok;
        std::string magic;
    };
    // The cases cover an upper-case extension, an unknown one, and a known one in a directory that
    // is never created, where the write itself has to fail.
    for (const Case& c : {Case{"a.png", true, "\x89PNG"}, Case{"b.JPG", true, "\xFF\xD8\xFF"},
                          Case{"c.jpeg", true, "\xFF\xD8\xFF"}, Case{"d.bmpx", false, ""},
                          Case{"missing/e.png", false, ""}}) {
        auto saved = save_image_file(dir / c.name, 4, 4, rgba);
        EXPECT_EQ(static_cast<bool>(saved), c.ok) << c.name;
        if (c.ok) {
            std::ifstream in(dir / c.name, std::ios::binary);
            // Sized to the expected signature, so just the first bytes are compared: the content
            // must match the extension, not merely the name.
            std::string head(c.magic.size(), '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            EXPECT_EQ(head, c.magic) << c.name;
        }
    }
    // A 4x4 RGBA image needs 64 bytes. With 10 the save must be refused instead of reading past
    // the end of the buffer.
    EXPECT_FALSE(save_image_file(dir / "short.png", 4, 4, std::vector<std::uint8_t>(10)));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::render
