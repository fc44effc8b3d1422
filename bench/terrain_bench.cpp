// The terrain on the demo zone, each figure next to its floor in the same run:
//
// - BM_ZoneReady: from the moment the terrain plugin is added (its nine tile threads
//   start) until all nine tiles are spawned, headless, from the local folder. Each
//   iteration first times the floor: the same files read and decoded (the ADT parse,
//   the layer textures, the models) on nine threads, without meshes, alpha maps or
//   spawning. Counters: ready_ms, floor_ms and their ratio.
// - BM_GameReady: the same for the whole headless game (terrain, sky, water, the
//   character; rendering included): from building the app until every counted load is
//   done and spawned and every new mesh and image is on the GPU (tiles are spawned and
//   uploads made as long as each frame's loading time lasts; upload_frames counts the
//   frames that left uploads for later), next to the terrain floor above, and the
//   longest frame while the loads arrive (max_frame_ms; the first frame, which makes the
//   GL context, apart in first_frame_ms) next to a frame once they are in
//   (steady_frame_ms).
// - BM_TerrainFrame and BM_BareFrame: one frame of the headless game at 1280 x 720
//   with the player at the origin (llvmpipe here), next to one bare draw call of the
//   same triangles (every mesh in the camera's view, in one buffer, constant colour).
//   BM_FrameRatio times both alternately in one loop, so a busy machine weighs on both
//   alike: frame_ms, bare_ms, their ratio and the frame rate.
// - BM_ZoneMemory: the peak resident memory of the process while the game loads the
//   zone, next to the bytes of every mesh and image added to the asset stores (the
//   stores empty the render-only ones once they are on the GPU: kept_mb is what they
//   still hold); the counters split the peak into the process before the game (code,
//   libraries, the GL driver), the assets, and the rest (the driver's copies of
//   uploaded meshes and textures, its rasterizer threads' bins, allocator slack);
//   trimmed_mb is what stays resident once malloc has handed its free memory back,
//   growth_kb_per_frame what twenty more frames add (the renderer hands free pages back
//   once a frame leaves no upload waiting, and the full frames after take some again). The peak
//   is the process's: run it alone (--benchmark_filter=ZoneMemory).
//
// The zone is VELMORA_ASSETS when set, else the demo zone of the build:
//   build/bench/terrain_bench --benchmark_filter=ZoneReady
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include <benchmark/benchmark.h>

#include "bare_draw.hpp"
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "data/assets/assets.hpp"
#include "data/texture/texture.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/events.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "program/headless.hpp"
#include "qel_adt/adt.hpp"
#include "base/loads.hpp"
#include "world/m2/m2.hpp"
#include "world/scene/scene.hpp"
#include "world/terrain/terrain.hpp"
#include "world/wmo/wmo.hpp"

#include "render/gl_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Points the fetcher at the zone; false when there is none.
bool use_zone() {
    if (std::getenv("VELMORA_ASSETS") == nullptr) {
        assets::set_asset_root(VELMORA_DEMO_ZONE);
    }
    ::setenv("VELMORA_NO_UPDATE", "1", 1);
    return assets::fetch_asset(terrain::tile_path(30, 12)).has_value();
}

void wait_for_counted_loads() {
    while (loading::LOADS_DONE.load() < loading::LOADS_STARTED.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether a counted load is still running or a finished tile still waits to be spawned.
bool zone_arriving(engine::App& app) {
    return loading::LOADS_DONE.load() < loading::LOADS_STARTED.load() ||
           !app.world().resource<terrain::Pending>().tiles.empty();
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when missing.
double status_bytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) * 1024.0;  // given in kB
        }
    }
    return 0.0;
}

// ---------------------------------------------------------------- zone ready

// The floor of one tile: its files read and decoded, nothing built from them.
void read_tile_files(std::uint32_t x, std::uint32_t y) {
    auto bytes = assets::fetch_asset(terrain::tile_path(x, y));
    if (!bytes)
        return;
    auto parsed = qel_adt::parse_adt(*bytes);
    if (!parsed || !parsed->root())
        return;
    const qel_adt::RootAdt& root = *parsed->root();
    for (const std::string& name : root.textures) {
        benchmark::DoNotOptimize(texture::load_blp_image(assets::normalize_asset_path(name)));
    }
    std::unordered_set<std::string> seen;
    std::vector<std::string> doodads;
    for (const std::string& name : root.wmos) {
        auto model = wmo::load_wmo(assets::normalize_asset_path(name));
        if (!model)
            continue;
        for (const wmo::WmoDoodad& d : model->doodads)
            doodads.push_back(d.name);
    }
    for (const std::string& name : root.models)
        doodads.push_back(assets::normalize_asset_path(name));
    for (const std::string& name : doodads) {
        if (seen.insert(name).second)
            benchmark::DoNotOptimize(m2::load_m2(name));
    }
}

double floor_seconds() {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::uint32_t x = scene::FIRST_TILE_X; x <= scene::LAST_TILE_X; ++x) {
        for (std::uint32_t y = scene::FIRST_TILE_Y; y <= scene::LAST_TILE_Y; ++y) {
            threads.emplace_back(read_tile_files, x, y);
        }
    }
    for (std::thread& t : threads)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The terrain alone in a windowless app: its nine tiles are the only counted loads.
double ready_seconds(std::size_t& chunks) {
    const auto start = Clock::now();
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    app.init_asset<engine::Mesh>();
    app.init_asset<engine::StandardMaterial>();
    app.add_plugins(terrain::TerrainPlugin{});
    while (zone_arriving(app)) {
        app.update();  // spawns tiles as long as the frame's loading time lasts
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    chunks = app.world().resource<terrain::Ground>().chunks.size();
    return seconds;
}

void BM_ZoneReady(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    wait_for_counted_loads();
    double floor_total = 0.0, ready_total = 0.0;
    std::size_t chunks = 0;
    for (auto _ : state) {
        const double floor = floor_seconds();
        const double ready = ready_seconds(chunks);
        floor_total += floor;
        ready_total += ready;
        state.SetIterationTime(ready);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ready_ms"] = ready_total / n * 1e3;
    state.counters["floor_ms"] = floor_total / n * 1e3;
    state.counters["ratio"] = ready_total / floor_total;
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ZoneReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// Frames after the game is ready, for the steady frame time next to the longest one.
constexpr int STEADY_FRAMES = 5;

void BM_GameReady(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    wait_for_counted_loads();
    ::setenv("VELMORA_SHOT_WAIT", "1e9", 1);  // no shot during the benchmark
    double floor_total = 0.0, ready_total = 0.0, max_frame = 0.0, steady_total = 0.0;
    double upload_frames = 0.0, first_frame = 0.0;
    for (auto _ : state) {
        const double floor = floor_seconds();
        const auto start = Clock::now();
        {
            engine::App app = headless::build_headless_app("/dev/null");
            headless::add_headless_plugins(app);
            bool loading = true;
            bool uploading = false;
            bool first = true;
            while (loading || uploading) {
                loading = zone_arriving(app);
                const auto frame_start = Clock::now();
                app.update();  // spawns and uploads as long as the frame's loading time lasts
                glFinish();
                const double frame = std::chrono::duration<double>(Clock::now() - frame_start).count();
                // The first frame makes the GL context and its first programs while the
                // zone is still being read: kept apart from the frames the zone weighs on.
                double& longest = first ? first_frame : max_frame;
                longest = std::max(longest, frame);
                first = false;
                // New meshes and images reach the GPU as long as a frame's loading time
                // lasts: the zone is in once none is left waiting.
                const auto* stats = app.world().get_resource<engine::render::FrameStats>();
                uploading = stats && stats->draws.deferred > 0;
                upload_frames += uploading ? 1 : 0;
            }
            const double ready = std::chrono::duration<double>(Clock::now() - start).count();
            floor_total += floor;
            ready_total += ready;
            state.SetIterationTime(ready);
            const auto steady_start = Clock::now();
            for (int i = 0; i < STEADY_FRAMES; ++i) {
                app.update();
                glFinish();
            }
            steady_total +=
                std::chrono::duration<double>(Clock::now() - steady_start).count() / STEADY_FRAMES;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ready_ms"] = ready_total / n * 1e3;
    state.counters["floor_ms"] = floor_total / n * 1e3;
    state.counters["ratio"] = ready_total / floor_total;
    state.counters["max_frame_ms"] = max_frame * 1e3;
    state.counters["steady_frame_ms"] = steady_total / n * 1e3;  // once everything is in
    state.counters["first_frame_ms"] = first_frame * 1e3;
    state.counters["upload_frames"] = upload_frames / n;  // frames with uploads still waiting
}
BENCHMARK(BM_GameReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---------------------------------------------------------------- frame

// Keeps every new mesh's arrays in its store after upload, for the bare draw, which
// gathers the triangles in view on the CPU (the game makes the zone's meshes render-only).
void keep_meshes(engine::World& world) {
    auto meshes = world.resource_mut<engine::Assets<engine::Mesh>>();
    for (const auto& event : engine::read_events<engine::AssetEvent<engine::Mesh>>(world)) {
        engine::Mesh* mesh = meshes.bypass_change_detection().get_mut_untracked(event.id);
        if (mesh && event.kind == engine::AssetEvent<engine::Mesh>::Kind::Added) {
            mesh->usage = engine::AssetUsage::MainAndRender;
        }
    }
}

// A system that runs in Last before the renderer, while every new asset is whole.
void before_render(engine::App& app, engine::SystemFn system) {
    app.add_systems(engine::Last, engine::system(system).before(&engine::render::prepare));
}

// The headless game with the zone spawned and every counted load done; `setup` adds to
// the app before its first frame.
engine::App ready_game(const std::function<void(engine::App&)>& setup = {}) {
    ::setenv("VELMORA_SHOT_WAIT", "1e9", 1);  // no shot during the benchmark
    engine::App app = headless::build_headless_app("/dev/null");
    headless::add_headless_plugins(app);
    if (setup) {
        setup(app);
    }
    while (zone_arriving(app)) {
        app.update();
    }
    for (int i = 0; i < 5; ++i)
        app.update();  // spawns, uploads and shader compiles stay out of the timing
    glFinish();
    return app;
}

void BM_TerrainFrame(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    engine::App app = ready_game();
    for (auto _ : state) {
        app.update();
        glFinish();
    }
    const auto& stats = app.world().resource<engine::render::FrameStats>();
    state.counters["meshes_drawn"] = stats.draws.drawn;
    state.counters["meshes_culled"] = stats.draws.culled;
}
BENCHMARK(BM_TerrainFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// What the game's camera sees, as one triangle list in world space.
using Scene = bench::BareScene;

// Whether a mesh's bounds may show: not all eight corners beyond one clip plane.
bool in_view(const engine::Mesh& mesh, const glm::mat4& mvp) {
    const auto bounds = mesh.compute_aabb();
    if (!bounds)
        return false;
    std::array<glm::vec4, 8> corners;
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 c((i & 1) ? bounds->max.x : bounds->min.x, (i & 2) ? bounds->max.y : bounds->min.y,
                          (i & 4) ? bounds->max.z : bounds->min.z);
        corners[i] = mvp * glm::vec4(c, 1.0f);
    }
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            bool all_out = true;
            for (const glm::vec4& c : corners)
                all_out = all_out && sign * c[axis] > c.w;
            if (all_out)
                return false;
        }
    }
    return true;
}

Scene visible_triangles(engine::World& world) {
    Scene scene;
    for (auto [e, camera, projection, global] :
         world.query<engine::Camera, engine::PerspectiveProjection, engine::GlobalTransform>(
             engine::With<engine::Camera3d>{})) {
        if (!camera.is_active)
            continue;
        scene.view_proj =
            glm::perspective(projection.fov, float(headless::SHOT_WIDTH) / float(headless::SHOT_HEIGHT),
                             projection.near, projection.far) *
            glm::inverse(global.matrix);
        break;
    }
    const auto& meshes = world.resource<engine::Assets<engine::Mesh>>();
    for (auto [e, mesh3d, global, visibility] :
         world.query<engine::Mesh3d, engine::GlobalTransform, engine::Opt<engine::InheritedVisibility>>()) {
        const engine::Mesh* mesh = meshes.get(mesh3d.handle);
        if (!mesh || (visibility && !visibility->visible) ||
            !in_view(*mesh, scene.view_proj * global.matrix)) {
            continue;
        }
        const auto base = static_cast<std::uint32_t>(scene.positions.size());
        for (const glm::vec3& p : mesh->positions)
            scene.positions.emplace_back(global.matrix * glm::vec4(p, 1.0f));
        for (std::uint32_t i : mesh->indices)
            scene.indices.push_back(base + i);
    }
    return scene;
}

// The bare draw of the visible triangles at the screenshot's size.
std::optional<bench::BareDraw> make_bare_draw(const Scene& scene, std::string& error) {
    return bench::BareDraw::make(scene, headless::SHOT_WIDTH, headless::SHOT_HEIGHT, false, error);
}

void BM_BareFrame(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    Scene scene;
    {
        engine::App app = ready_game([](engine::App& a) { before_render(a, &keep_meshes); });
        scene = visible_triangles(app.world());
    }
    std::string error;
    std::optional<bench::BareDraw> bare = make_bare_draw(scene, error);
    if (!bare) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        bare->draw();
    }
    state.counters["triangles"] = static_cast<double>(scene.indices.size() / 3);
}
BENCHMARK(BM_BareFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FrameRatio(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    engine::App app = ready_game([](engine::App& a) { before_render(a, &keep_meshes); });
    const Scene scene = visible_triangles(app.world());
    std::string error;
    std::optional<bench::BareDraw> bare = make_bare_draw(scene, error);
    if (!bare) {
        state.SkipWithError(error.c_str());
        return;
    }
    double frame_total = 0.0, bare_total = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        app.update();  // makes the game's context current again
        glFinish();
        const auto middle = Clock::now();
        bare->draw();
        const double frame = std::chrono::duration<double>(middle - start).count();
        frame_total += frame;
        bare_total += std::chrono::duration<double>(Clock::now() - middle).count();
        state.SetIterationTime(frame);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = frame_total / n * 1e3;
    state.counters["bare_ms"] = bare_total / n * 1e3;
    state.counters["ratio"] = frame_total / bare_total;
    state.counters["fps"] = n / frame_total;
    state.counters["triangles"] = static_cast<double>(scene.indices.size() / 3);
}
BENCHMARK(BM_FrameRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// ---------------------------------------------------------------- memory

double mesh_bytes(const engine::Mesh& mesh) {
    const auto bytes = [](const auto& values) {
        return static_cast<double>(values.size() * sizeof(values[0]));
    };
    return bytes(mesh.positions) + bytes(mesh.normals) + bytes(mesh.uvs) + bytes(mesh.colors) +
           bytes(mesh.joint_indices) + bytes(mesh.joint_weights) + bytes(mesh.indices);
}

double image_bytes(const engine::Image& image) { return static_cast<double>(image.data.size()); }

// Resource: the bytes of every mesh and image added to the stores, counted before the
// renderer empties the render-only ones.
struct AddedBytes {
    double meshes = 0.0;
    double images = 0.0;
};

void count_added(engine::World& world) {
    AddedBytes& added = world.resource_mut<AddedBytes>().bypass_change_detection();
    const auto& meshes = world.resource<engine::Assets<engine::Mesh>>();
    for (const auto& event : engine::read_events<engine::AssetEvent<engine::Mesh>>(world)) {
        const engine::Mesh* mesh = meshes.get(event.id);
        if (mesh && event.kind == engine::AssetEvent<engine::Mesh>::Kind::Added) {
            added.meshes += mesh_bytes(*mesh);
        }
    }
    const auto& images = world.resource<engine::Assets<engine::Image>>();
    for (const auto& event : engine::read_events<engine::AssetEvent<engine::Image>>(world)) {
        const engine::Image* image = images.get(event.id);
        if (image && event.kind == engine::AssetEvent<engine::Image>::Kind::Added) {
            added.images += image_bytes(*image);
        }
    }
}

// Frames drawn after the zone is in, to see whether memory keeps growing.
constexpr int GROWTH_FRAMES = 20;

void BM_ZoneMemory(benchmark::State& state) {
    if (!use_zone()) {
        state.SkipWithError("no zone: build the demo zone or set VELMORA_ASSETS");
        return;
    }
    wait_for_counted_loads();
    double before = 0.0, peak = 0.0, after = 0.0, grown = 0.0, trimmed = 0.0, meshes = 0.0, images = 0.0;
    double kept = 0.0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak from the current size
        before = status_bytes("VmRSS");
        engine::App app = ready_game([](engine::App& a) {
            a.insert_resource(AddedBytes{});
            before_render(a, &count_added);
        });
        after = status_bytes("VmRSS");
        for (int i = 0; i < GROWTH_FRAMES; ++i) {
            app.update();
        }
        glFinish();
        grown = status_bytes("VmRSS") - after;
        peak = status_bytes("VmHWM");
        ::malloc_trim(0);  // what is left is in use; the difference was the allocator's
        trimmed = status_bytes("VmRSS");
        meshes = app.world().resource<AddedBytes>().meshes;
        images = app.world().resource<AddedBytes>().images;
        kept = 0.0;
        for (const auto& [id, mesh] : app.world().resource<engine::Assets<engine::Mesh>>().entries()) {
            kept += mesh_bytes(mesh);
        }
        for (const auto& [id, image] : app.world().resource<engine::Assets<engine::Image>>().entries()) {
            kept += image_bytes(image);
        }
    }
    constexpr double MB = 1024.0 * 1024.0;
    state.counters["peak_mb"] = peak / MB;
    state.counters["before_mb"] = before / MB;
    state.counters["ready_mb"] = after / MB;  // resident once the zone is in
    state.counters["trimmed_mb"] = trimmed / MB;
    state.counters["growth_kb_per_frame"] = grown / GROWTH_FRAMES / 1024.0;  // a steady scene holds steady
    state.counters["meshes_mb"] = meshes / MB;
    state.counters["images_mb"] = images / MB;
    state.counters["kept_mb"] = kept / MB;  // still in the stores once the zone is in
    state.counters["rest_mb"] = (peak - before - meshes - images) / MB;
    state.counters["ratio"] = peak / (meshes + images);
    state.counters["ratio_game"] = (peak - before) / (meshes + images);
}
BENCHMARK(BM_ZoneMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
