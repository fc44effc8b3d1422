// The wall grid's memory and insertion time:
//
// - BM_WallGrid_ZoneDiagonal: 2,000 wall triangles (a world object's 17 KB group file
//   can hold them), each reaching across the zone's diagonal from corner to corner.
// - BM_WallGrid_Building: the walls of a large building, 20,000 triangles of a few units
//   on a 400 x 400 unit plan.
//
// Counters: bytes_per_wall_triangle, the heap the grid holds after the insertion over
// the triangles inserted; heap_mb, that heap; peak_rss_mb, the process's peak resident
// memory so far (run one benchmark alone for a figure of its own:
// --benchmark_filter=ZoneDiagonal).
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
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

std::uint64_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void insert(benchmark::State& state, const std::vector<WallTriangle>& triangles) {
    std::uint64_t held = 0;
    for (auto _ : state) {
        const std::uint64_t before = heap_in_use();
        {
            collision::Colliders colliders;
            collision::insert_wall_triangles(colliders, triangles, engine::Transform::identity());
            held = heap_in_use() - before;
            benchmark::DoNotOptimize(colliders.cells.size());
        }
    }
    state.counters["bytes_per_wall_triangle"] =
        static_cast<double>(held) / static_cast<double>(triangles.size());
    state.counters["heap_mb"] = static_cast<double>(held) / 1e6;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_WallGrid_ZoneDiagonal(benchmark::State& state) {
    static const std::vector<WallTriangle> triangles = zone_diagonal();
    insert(state, triangles);
}
BENCHMARK(BM_WallGrid_ZoneDiagonal)->Unit(benchmark::kMillisecond);

void BM_WallGrid_Building(benchmark::State& state) {
    static const std::vector<WallTriangle> triangles = building();
    insert(state, triangles);
}
BENCHMARK(BM_WallGrid_Building)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
