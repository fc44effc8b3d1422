// Renderer throughput, headless at 1280x720 on whatever OpenGL the machine
// has (llvmpipe on the project's machines): a terrain-like scene of 2304
// chunk meshes (9 tiles of 16 x 16 chunks, 256 triangles each: 589,824
// triangles) through the whole render plugin, next to one bare draw call of
// the same triangles with a trivial shader. Their ratio is the renderer's
// overhead over the raw triangle rate.
#include <cmath>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "bare_draw.hpp"
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/render/render_plugin.hpp"

#include "render/gl_context.hpp"

namespace {

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr int TILES = 3;  // 3 x 3 tiles
constexpr int CHUNKS_PER_TILE = 16;  // 16 x 16 chunks per tile
constexpr float CHUNK_SIZE = 33.333332f;
constexpr float CELL = CHUNK_SIZE / 8.0f;

// Takes world coordinates rather than chunk ones, so neighbouring chunks get the same height along
// their common edge, up to rounding. Results stay within -12 to 12.
float height_at(float x, float z) { return 12.0f * std::sin(x * 0.021f) * std::cos(z * 0.017f); }

// One chunk: 9 x 9 outer and 8 x 8 inner vertices, four triangles per cell.
engine::Mesh chunk_mesh(float x0, float z0) {
    engine::Mesh mesh;
    // Vertices come in runs of 17, nine outer ones and then eight inner ones half a cell further
    // on; the last run has only its outer nine, so 8 * 17 + 9 = 145. For example, j = 20 is the
    // outer vertex at row 1, column 3, and j = 27 the inner one at row 1.5, column 1.5.
    for (int j = 0; j < 145; ++j) {
        int r = j / 17;
        int c = j % 17;
        float row = c < 9 ? static_cast<float>(r) : r + 0.5f;
        float col = c < 9 ? static_cast<float>(c) : c - 9 + 0.5f;
        float x = x0 + col * CELL;
        float z = z0 + row * CELL;
        mesh.positions.emplace_back(x, height_at(x, z), z);
        mesh.normals.push_back(glm::normalize(glm::vec3(-0.2f * std::cos(x * 0.021f), 1.0f, 0.2f)));
        // Texture coordinates run from 0 to 8 over a chunk, so a layer repeats once a cell. The
        // shader divides them by 8 to stretch the alpha map over the chunk once.
        mesh.uvs.emplace_back(col, row);
    }
    for (std::uint32_t row = 0; row < 8; ++row) {
        for (std::uint32_t col = 0; col < 8; ++col) {
            // t is the cell's first outer corner, t + 1 its neighbour in the row, and t + 17 and t
            // + 18 the corners one row on. The inner vertex is t + 9: cell (0, 0) fans around
            // vertex 9 with corners 0, 1, 17 and 18. Twelve indices a cell over 64 cells give the
            // 256 triangles a chunk that the counters rely on.
            std::uint32_t t = row * 17 + col;
            std::uint32_t centre = t + 9;
            mesh.indices.insert(mesh.indices.end(), {centre, t + 17, t, centre, t + 18, t + 17, centre, t + 1,
                                                     t + 18, centre, t, t + 1});
        }
    }
    return mesh;
}

engine::Image layer_image(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    engine::Image image;
    image.width = image.height = 64;
    image.mip_level_count = 7;
    // Seven levels take 64 down to 1. They are appended largest first into one array, 5461 texels
    // of four bytes in all, so mip_level_count and this loop must change together.
    for (std::uint32_t level = 0; level < 7; ++level) {
        std::size_t texels = engine::Image::level_size(64, 64, level) / 4;
        for (std::size_t i = 0; i < texels; ++i) {
            std::uint8_t shade = static_cast<std::uint8_t>(200 + (i * 7) % 55);
            // The products are computed as int, so they don't overflow a byte before the division:
            // 120 * 200 / 255 gives 94.
            image.data.insert(image.data.end(), {static_cast<std::uint8_t>(r * shade / 255),
                                                 static_cast<std::uint8_t>(g * shade / 255),
                                                 static_cast<std::uint8_t>(b * shade / 255), 255});
        }
    }
    image.sampler.address_mode_u = image.sampler.address_mode_v = engine::AddressMode::Repeat;
    return image;
}

// A blend of three more layers by an alpha map, like the game's ground.
struct Layers {
    engine::Handle<engine::Image> layer1, layer2, layer3, alpha;
    void texture_bindings(std::vector<engine::MaterialTexture>& out) const {
        // Each name must equal a sampler uniform in LAYERS_SHADER, and the number pairs must stay
        // distinct among the four textures.
        out.push_back({100, 101, "layer1_texture", layer1});
        out.push_back({102, 103, "layer2_texture", layer2});
        out.push_back({104, 105, "layer3_texture", layer3});
        out.push_back({106, 107, "alpha_texture", alpha});
    }
    // The same name under which spawn_terrain registers the source; the two strings must match.
    static std::string fragment_shader() { return "bench/layers.frag"; }
};

// Layers are mixed in order, each over the result so far: a red weight of 1 hides the base colour,
// and a green weight of 0.5 then leaves half of layer 1. The prepass variant declares no colour
// output, so both the output and the lighting sit behind the guard.
constexpr char LAYERS_SHADER[] = R"glsl(
#include "engine/pbr_functions.glsl"
uniform sampler2D layer1_texture;
uniform sampler2D layer2_texture;
uniform sampler2D layer3_texture;
uniform sampler2D alpha_texture;
#ifndef PREPASS_PIPELINE
out vec4 out_color;
#endif
void main() {
    PbrInput pbr = pbr_input_from_standard_material(gl_FrontFacing);
    vec4 weights = texture(alpha_texture, uv / 8.0);
    vec3 color = pbr.material.base_color.rgb;
    color = mix(color, texture(layer1_texture, uv).rgb, weights.r);
    color = mix(color, texture(layer2_texture, uv).rgb, weights.g);
    color = mix(color, texture(layer3_texture, uv).rgb, weights.b);
    pbr.material.base_color = alpha_discard(pbr.material, vec4(color, 1.0));
#ifndef PREPASS_PIPELINE
    out_color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
#endif
}
)glsl";

// From here the whole 1600-unit square fits the view: a near corner lies about 0.86 units sideways
// per unit of depth, against a limit of about 1.03 at this field of view and aspect. The far
// corners are about 2534 away, inside the far plane of 3000. Moving the eye may get chunks culled,
// and the two benchmarks would no longer draw the same triangles.
const glm::vec3 EYE(0.0f, 700.0f, 1500.0f);
constexpr float FOV = 1.0471976f;  // 60 degrees

void spawn_terrain(engine::World& world) {
    using namespace engine;
    engine::render::add_shader(world, "bench/layers.frag", LAYERS_SHADER);
    Commands cmd = world.commands();
    auto& meshes = world.resource_mut<Assets<Mesh>>().write();
    auto& images = world.resource_mut<Assets<Image>>().write();
    auto& materials = world.resource_mut<Assets<ExtendedMaterial<Layers>>>().write();
    Handle<Image> base = images.add(layer_image(120, 160, 80));
    Handle<Image> l1 = images.add(layer_image(160, 140, 100));
    Handle<Image> l2 = images.add(layer_image(90, 90, 90));
    Handle<Image> l3 = images.add(layer_image(200, 200, 160));
    // Half of 48 chunks, about 800 units; subtracting it centres the grid on the origin, where the
    // camera looks.
    float half = TILES * CHUNKS_PER_TILE * CHUNK_SIZE / 2.0f;
    int n = TILES * CHUNKS_PER_TILE;
    for (int cz = 0; cz < n; ++cz) {
        for (int cx = 0; cx < n; ++cx) {
            // Every chunk gets its own mesh, alpha map and material, so no two chunks share a
            // material; only the four layer images are shared. The alpha maps alone take 2304 *
            // 16,384 bytes, which is 36 MiB.
            Image alpha;
            alpha.width = alpha.height = 64;
            // Weights are plain numbers, not colours: a byte of 136 has to reach the shader as 136
            // / 255, about 0.53, without an sRGB curve.
            alpha.format = ImageFormat::Rgba8Unorm;
            alpha.data.resize(64 * 64 * 4);
            for (std::size_t i = 0; i < alpha.data.size(); ++i) {
                // The chunk's position shifts the pattern, so neighbours differ: byte 3 of chunk
                // (1, 2) is 93 + 17 + 26 = 136.
                alpha.data[i] = static_cast<std::uint8_t>((i * 31 + cx * 17 + cz * 13) % 256);
            }
            ExtendedMaterial<Layers> material;
            material.base.base_color_texture = base;
            material.base.perceptual_roughness = 1.0f;
            material.base.reflectance = 0.0f;
            material.extension = Layers{l1, l2, l3, images.add(std::move(alpha))};
            cmd.spawn(Mesh3d{meshes.add(chunk_mesh(cx * CHUNK_SIZE - half, cz * CHUNK_SIZE - half))},
                      MeshMaterial3d<ExtendedMaterial<Layers>>{materials.add(std::move(material))});
        }
    }
    Camera camera;
    // The camera draws into an image of the benchmark's size, so the scene needs no window.
    camera.target = RenderTarget::to_image(images.add(render_target_image(WIDTH, HEIGHT)));
    cmd.spawn(
        Camera3d{}, camera, PerspectiveProjection{FOV, 0.5f, 3000.0f},
        Transform::from_translation(EYE).looking_at(glm::vec3(0), glm::vec3(0, 1, 0)),
        DistanceFog{Color::srgb(0.5f, 0.6f, 0.7f), Color::NONE, 8.0f, FogFalloff::linear(800.0f, 2500.0f)},
        Tonemapping::None, Exposure{0.0f});
    cmd.spawn(DirectionalLight{Color::WHITE, 3.7699113f, false},
              Transform::from_xyz(-1, 2.5f, -1.5f).looking_at(glm::vec3(0), glm::vec3(0, 1, 0)));
    world.insert_resource(AmbientLight{Color::srgb(0.4f, 0.4f, 0.5f), 2.6548672f, true});
}

void BM_RenderTerrainScene(benchmark::State& state) {
    using namespace engine;
    App app;
    app.add_plugins(TimePlugin{}, TransformPlugin{}, VisibilityPlugin{}, AssetPlugin{}, RenderPlugin{},
                    MaterialPlugin<ExtendedMaterial<Layers>>{});
    app.add_systems(Startup, &spawn_terrain);
    // The first update also runs spawn_terrain, as a Startup system.
    app.update();  // uploads and shader compiles stay out of the timing
    app.update();
    // Waits for the GL work of the warm-up frames, which would otherwise be charged to the first
    // timed one. The call inside the loop likewise makes each iteration last until its own frame
    // is drawn.
    glFinish();
    for (auto _ : state) {
        app.update();
        glFinish();
    }
    // Read after the loop, so the counters describe the last frame, not a sum over all of them.
    const render::FrameStats& stats = app.world().resource<render::FrameStats>();
    state.counters["meshes_drawn"] = stats.draws.drawn;
    state.counters["meshes_culled"] = stats.draws.culled;
    // Holds as long as everything drawn is a chunk mesh: all 2304 in view give 589,824.
    state.counters["triangles"] = static_cast<double>(stats.draws.drawn) * 256;
}
// Wall time, because a software rasterizer works on threads of its own that the main thread's CPU
// time leaves out.
BENCHMARK(BM_RenderTerrainScene)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same triangles in one buffer, one draw, a constant colour.
void BM_BareDrawSameTriangles(benchmark::State& state) {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
    float half = TILES * CHUNKS_PER_TILE * CHUNK_SIZE / 2.0f;
    int n = TILES * CHUNKS_PER_TILE;
    for (int cz = 0; cz < n; ++cz) {
        for (int cx = 0; cx < n; ++cx) {
            engine::Mesh m = chunk_mesh(cx * CHUNK_SIZE - half, cz * CHUNK_SIZE - half);
            // Must be taken before the insert: it is the number of vertices already there, 145 for
            // the second chunk, and turns the chunk's own indices into ones for the common buffer.
            // The total of 334,080 vertices needs 32-bit indices.
            auto base = static_cast<std::uint32_t>(positions.size());
            positions.insert(positions.end(), m.positions.begin(), m.positions.end());
            for (std::uint32_t i : m.indices)
                indices.push_back(base + i);
        }
    }
    // Field of view, aspect, clip planes and eye repeat the camera of spawn_terrain, so both
    // benchmarks cover the same pixels; change them together. The two arrays are moved from and
    // must not be used afterwards.
    bench::BareScene scene{std::move(positions), std::move(indices),
                           glm::perspective(FOV, float(WIDTH) / float(HEIGHT), 0.5f, 3000.0f) *
                               glm::lookAt(EYE, glm::vec3(0), glm::vec3(0, 1, 0))};
    std::string error;
    std::optional<bench::BareDraw> bare = bench::BareDraw::make(scene, WIDTH, HEIGHT, true, error);
    // Without a usable draw, the benchmark reports the error text and leaves before its loop
    // starts.
    if (!bare) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        bare->draw();
    }
    // Taken from the draw itself rather than from the constants, so it can be checked against the
    // triangle counter of the scene benchmark.
    state.counters["triangles"] = static_cast<double>(bare->index_count() / 3);
}
BENCHMARK(BM_BareDrawSameTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
