// Reading speed of the game's own model readers on the demo zone's world objects (root
// and group files) and doodads, from bytes already in memory (no fetching, no texture
// decoding), next to a plain copy of the same bytes. Both report bytes per second;
// their ratio is the readers' cost. Without the demo zone's models (not built yet) a
// built stand-in of similar size is read instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/model_files.hpp"
#include "world/m2/m2.hpp"
#include "world/model/model.hpp"
#include "world/wmo/wmo.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Filled once through add and then only read by the benchmarks. Every path in roots and doodads
// must also be a key of files, since the readers fetch it with at(), which throws otherwise. Group
// files are in files only and are found through wmo::group_path.
struct Models {
    std::map<std::string, Bytes> files;  // by game path
    std::vector<std::string> roots;  // world-object root files
    std::vector<std::string> doodads;  // doodad files
    std::size_t total_bytes = 0;
};

// A file that cannot be opened gives empty bytes, not an exception.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size is taken before the move empties bytes. Each path must be added once: a repeat would
// replace the entry but count both sizes.
void add(Models& m, const std::string& path, Bytes bytes) {
    m.total_bytes += bytes.size();
    m.files[path] = std::move(bytes);
}

Models demo_zone_models() {
    Models m;
    const fs::path root(VELMORA_DEMO_ZONE);
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return m;
    }
    // Matches the whole path: "hall_000.wmo" is a group, while "hall.wmo" and "hall_01.wmo" count
    // as roots.
    const std::regex group_file(".*_[0-9]{3,}\\.wmo");
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        // The generic form has forward slashes on every platform, which the prefix test below
        // relies on.
        const std::string path = fs::relative(entry.path(), root).generic_string();
        const std::string ext = entry.path().extension().string();
        if (!path.starts_with("world/")) {
            continue;  // character models are the viewer's, not these readers'
        }
        if (ext == ".m2") {
            m.doodads.push_back(path);
        } else if (ext == ".wmo") {
            if (!std::regex_match(path, group_file))
                m.roots.push_back(path);
        } else {
            // Skipping here keeps other file types out of total_bytes.
            continue;
        }
        add(m, path, read_file(entry.path()));
    }
    return m;
}

// A doodad of 2000 vertices in 4 batches and a world object of 4 groups of 1500 vertices.
Models stand_in_models() {
    using namespace test_support;
    Models m;
    DoodadFile d;
    for (int i = 0; i < 2000; ++i) {
        const float f = static_cast<float>(i);
        d.vertices.push_back({{f, f * 0.5f, 1.0f}, {0, 0, 1}, {f / 2000.0f, 0.5f}});
        d.vertex_list.push_back(static_cast<std::uint16_t>(i));
    }
    // 3600 triangles give 10800 indices, which the four sub-meshes of 2700 below cover exactly.
    // The modulo keeps each index within the 2000 vertices: t = 1999 gives 1999, 6 and 13.
    for (int t = 0; t < 3600; ++t) {
        for (int k = 0; k < 3; ++k)
            d.triangles.push_back(static_cast<std::uint16_t>((t + k * 7) % 2000));
    }
    for (int b = 0; b < 4; ++b) {
        d.textures.push_back({0, "textures/bench" + std::to_string(b) + ".blp"});
        d.materials.push_back({0, static_cast<std::uint16_t>(b)});
        d.texture_lookup.push_back(static_cast<std::uint16_t>(b));
        d.sub_meshes.push_back({static_cast<std::uint16_t>(b * 2700), 2700});
        d.batches.push_back(
            {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b)});
    }
    add(m, "bench/tree.m2", doodad_file(d));
    m.doodads.push_back("bench/tree.m2");

    WmoRoot r;
    r.group_count = 4;
    r.textures = {"textures/wall.blp"};
    r.materials = {{0, 0, 0}};
    r.doodad_names = {"bench/tree.mdx"};
    for (int i = 0; i < 50; ++i)
        r.doodads.push_back({0, {float(i), 0, 0}});
    add(m, "bench/hall.wmo", wmo_root_file(r));
    m.roots.push_back("bench/hall.wmo");
    WmoGroup g;
    for (int i = 0; i < 1500; ++i) {
        const float f = static_cast<float>(i);
        g.positions.push_back({f, 0, f * 0.25f});
        g.normals.push_back({0, 0, 1});
        g.uvs.push_back({f, 0});
    }
    // 2500 triangles give 7500 indices, split evenly between the two batches of 3750.
    for (int t = 0; t < 2500; ++t) {
        for (int k = 0; k < 3; ++k)
            g.indices.push_back(static_cast<std::uint16_t>((t + k * 11) % 1500));
        g.triangle_flags.push_back(t % 2 ? 0x20 : 0x00);
    }
    g.batches = {{0, 3750, 0}, {3750, 3750, 0}};
    // The same group is stored under four paths. The count must match r.group_count, or the
    // benchmark stops at the first group it cannot find.
    for (std::uint32_t k = 0; k < 4; ++k)
        add(m, wmo::group_path("bench/hall.wmo", k), wmo_group_file(g));
    return m;
}

const Models& models() {
    static const Models m = [] {
        Models demo = demo_zone_models();
        return demo.roots.empty() && demo.doodads.empty() ? stand_in_models() : demo;
    }();
    return m;
}

// Each root is read first because its group count and materials drive the reading of its groups,
// which all go into one model. The first failure ends the benchmark with an error.
void BM_ReadWorldModels(benchmark::State& state) {
    const Models& m = models();
    for (auto _ : state) {
        for (const std::string& root_path : m.roots) {
            auto root = wmo::read_root(root_path, m.files.at(root_path));
            if (!root) {
                state.SkipWithError(root.error().c_str());
                return;
            }
            terrain::UnloadedModel model;
            for (std::uint32_t g = 0; g < root->group_count; ++g) {
                auto group = m.files.find(wmo::group_path(root_path, g));
                // The end test must come first, as group is dereferenced right after it.
                if (group == m.files.end() ||
                    !wmo::read_group(group->first, group->second, root->materials, model)) {
                    state.SkipWithError("a group file is missing or damaged");
                    return;
                }
            }
            benchmark::DoNotOptimize(model);
        }
        for (const std::string& path : m.doodads) {
            auto model = m2::read_m2(path, m.files.at(path));
            if (!model) {
                state.SkipWithError(model.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(*model);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.total_bytes));
}
BENCHMARK(BM_ReadWorldModels);

// Each copy gets a fresh, zero-filled buffer, so allocation and filling are timed along with the
// memcpy.
void BM_PlainCopy(benchmark::State& state) {
    const Models& m = models();
    for (auto _ : state) {
        for (const auto& [path, bytes] : m.files) {
            Bytes copy(bytes.size());
            std::memcpy(copy.data(), bytes.data(), bytes.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.total_bytes));
}
BENCHMARK(BM_PlainCopy);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
