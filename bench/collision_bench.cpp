// The wall grid's memory and insertion time, placements inserted one after another a
// step at a time as the terrain spawner inserts them, each model within its bound and
// all within the zone's:
//
// - BM_WallGrid_ZoneDiagonal: 2,000 wall triangles (a world object's 17 KB group file
//   can hold them), each reaching across the zone's diagonal from corner to corner.
// - BM_WallGrid_Building: the walls of a large building, 20,000 triangles of a few units
//   on a 400 x 400 unit plan, placed 4 times.
// - BM_WallGrid_SmallWallsPlacedOver: a hostile model of 4,096 small walls placed 1,024
//   times across the zone; its walls stop at the model's bound.
// - BM_WallGrid_SmallWallsModels: 20 such models, each placed 1,024 times; their walls
//   stop at the zone's bound.
//
// Counters: bytes_per_wall_triangle, the heap the grid holds after the insertions over
// the triangles kept; reckoned_bytes_per_wall_triangle, the same by the grid's own
// reckoning (never less); heap_mb, that heap; walls_kept; refused_models;
// longest_step_ms, the longest single step (a frame does its loading steps while its
// loading time lasts, 32 to 40 ms, and at most one step past it); longest_placement_ms,
// a placement's steps together (what a frame held before walls went in by steps);
// peak_rss_mb, the process's peak resident memory so far (run one benchmark alone for a
// figure of its own: --benchmark_filter=SmallWallsModels).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "world/collision/collision.hpp"
#include "world/scene/scene.hpp"

namespace {

using collision::WallTriangle;

constexpr float LOW_X = scene::ZONE_LOW_X, HIGH_X = scene::ZONE_HIGH_X;
constexpr float LOW_Z = scene::ZONE_LOW_Z, HIGH_Z = scene::ZONE_HIGH_Z;

// Rectangles standing on the zone's diagonal, two triangles each, of heights 4 to 24.
std::vector<WallTriangle> zone_diagonal() {
    std::vector<WallTriangle> out;
    for (int k = 0; k < 1000; ++k) {
        const float h = 2.0f + 0.01f * static_cast<float>(k);
        out.push_back({LOW_X, -h, LOW_Z, HIGH_X, -h, HIGH_Z, HIGH_X, h, HIGH_Z});
        out.push_back({LOW_X, -h, LOW_Z, HIGH_X, h, HIGH_Z, LOW_X, h, LOW_Z});
    }
    return out;
}

// Walls of 4 x 6 units in both directions, on a grid of rooms.
std::vector<WallTriangle> building() {
    std::vector<WallTriangle> out;
    for (int i = 0; out.size() < 20000; ++i) {
        const float x = static_cast<float>(i % 100) * 4.0f;
        const float z = static_cast<float>((i / 100) % 100) * 4.0f;
        out.push_back({x, 0, z, x + 4, 0, z, x + 4, 6, z});
        out.push_back({x, 0, z, x, 6, z + 4, x, 0, z + 4});
    }
    return out;
}

// 4,096 walls of 2 x 3 units on a 128 x 128 unit plan.
std::vector<WallTriangle> small_walls() {
    std::vector<WallTriangle> out;
    for (int i = 0; i < 2048; ++i) {
        const float x = static_cast<float>(i % 64) * 2.0f, z = static_cast<float>(i / 64) * 4.0f;
        out.push_back({x, 0, z, x + 2, 0, z, x + 2, 3, z});
        out.push_back({x, 0, z, x + 2, 3, z, x, 3, z});
    }
    return out;
}

// `count` places 100 units apart across the zone, row by row.
std::vector<engine::Transform> across_zone(int count) {
    std::vector<engine::Transform> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(engine::Transform::from_xyz(LOW_X + 50.0f + 100.0f * static_cast<float>(i % 16), 0.0f,
                                                  LOW_Z + 50.0f + 100.0f * static_cast<float>(i / 16 % 16)));
    }
    return out;
}

std::uint64_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    std::uint64_t heap = 0;
    std::size_t reckoned = 0;
    std::size_t walls = 0;
    int refused = 0;
    double longest_step_ms = 0.0;
    double longest_placement_ms = 0.0;
};

// Inserts each of `models` at every place, model after model, as the spawner does: a
// model's placements draw on its bound, and once one is refused the model's later
// placements bring no walls.
Figures insert_placed(const std::vector<std::vector<WallTriangle>>& models,
                      const std::vector<engine::Transform>& places) {
    Figures figures;
    const std::uint64_t before = heap_in_use();
    {
        collision::Colliders colliders;
        for (const std::vector<WallTriangle>& model : models) {
            std::size_t taken = 0;
            for (const engine::Transform& place : places) {
                collision::WallInsertion insertion(place, collision::MAX_MODEL_WALL_BYTES - taken);
                double placement_ms = 0.0;
                std::optional<collision::WallResult> result;
                while (!result) {
                    const auto start = std::chrono::steady_clock::now();
                    result = insertion.step(colliders, model);
                    const double step_ms = ms_since(start);
                    figures.longest_step_ms = std::max(figures.longest_step_ms, step_ms);
                    placement_ms += step_ms;
                }
                figures.longest_placement_ms = std::max(figures.longest_placement_ms, placement_ms);
                if (!*result) {
                    ++figures.refused;
                    break;
                }
                taken += **result;
            }
        }
        figures.heap = heap_in_use() - before;
        figures.reckoned = colliders.held_bytes;
        figures.walls = colliders.triangles.size();
        benchmark::DoNotOptimize(colliders.cells.size());
    }
    return figures;
}

void insert(benchmark::State& state, const std::vector<std::vector<WallTriangle>>& models,
            const std::vector<engine::Transform>& places) {
    Figures figures;
    for (auto _ : state) {
        figures = insert_placed(models, places);
    }
    const auto walls = static_cast<double>(std::max<std::size_t>(figures.walls, 1));
    state.counters["bytes_per_wall_triangle"] = static_cast<double>(figures.heap) / walls;
    state.counters["reckoned_bytes_per_wall_triangle"] = static_cast<double>(figures.reckoned) / walls;
    state.counters["heap_mb"] = static_cast<double>(figures.heap) / 1e6;
    state.counters["walls_kept"] = static_cast<double>(figures.walls);
    state.counters["refused_models"] = figures.refused;
    state.counters["longest_step_ms"] = figures.longest_step_ms;
    state.counters["longest_placement_ms"] = figures.longest_placement_ms;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_WallGrid_ZoneDiagonal(benchmark::State& state) {
    static const std::vector<std::vector<WallTriangle>> models{zone_diagonal()};
    insert(state, models, {engine::Transform::identity()});
}
BENCHMARK(BM_WallGrid_ZoneDiagonal)->Unit(benchmark::kMillisecond);

void BM_WallGrid_Building(benchmark::State& state) {
    static const std::vector<std::vector<WallTriangle>> models{building()};
    insert(state, models, across_zone(4));
}
BENCHMARK(BM_WallGrid_Building)->Unit(benchmark::kMillisecond);

void BM_WallGrid_SmallWallsPlacedOver(benchmark::State& state) {
    static const std::vector<std::vector<WallTriangle>> models{small_walls()};
    insert(state, models, across_zone(1024));
}
BENCHMARK(BM_WallGrid_SmallWallsPlacedOver)->Unit(benchmark::kMillisecond);

void BM_WallGrid_SmallWallsModels(benchmark::State& state) {
    static const std::vector<std::vector<WallTriangle>> models(20, small_walls());
    insert(state, models, across_zone(1024));
}
BENCHMARK(BM_WallGrid_SmallWallsModels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
