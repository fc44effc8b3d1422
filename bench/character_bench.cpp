// Building the default character (Night Elf Female) from the demo zone's files held in
// memory: the whole build, and the share of each of its steps (character tables and
// appearance, model parse with its skin, skeleton, animation names, composed textures,
// and the rest: part meshes and the model's own textures).
//
//   build/bench/character_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "player/viewer/viewer.hpp"
#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every file of the demo zone's character tables and Night Elf models, read once.
const std::map<std::string, assets::Bytes, std::less<>>& files() {
    static const auto all = [] {
        std::map<std::string, assets::Bytes, std::less<>> out;
        fs::path root = VELMORA_DEMO_ZONE;
        for (const char* folder : {"dbfilesclient", "character/nightelf"}) {
            for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
                if (!entry.is_regular_file())
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                out[fs::relative(entry.path(), root).generic_string()] =
                    assets::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return out;
    }();
    return all;
}

tl::expected<assets::Bytes, assets::Error> from_memory(std::string_view path) {
    auto it = files().find(path);
    if (it == files().end())
        return tl::unexpected(std::string(path) + ": not in memory");
    return it->second;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BuildDefaultCharacter(benchmark::State& state) {
    const character::Character who = character::default_character();
    const character::Fetch fetch = from_memory;
    for (auto _ : state) {
        viewer::LoadResult model = viewer::build_character_model(who, fetch);
        if (!model)
            state.SkipWithError(model.error().c_str());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_BuildDefaultCharacter)->Unit(benchmark::kMicrosecond);

// The same build taken apart: each step timed on its own, as the builder runs it, and
// reported as its share of the whole build's time.
void BM_BuildSteps(benchmark::State& state) {
    const character::Character who = character::default_character();
    const character::Fetch fetch = from_memory;
    double appearance_s = 0, model_s = 0, skeleton_s = 0, names_s = 0, textures_s = 0, whole_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        auto appearance = character::assemble_character(who, fetch);
        appearance_s += seconds_since(t);

        t = Clock::now();
        auto bytes = fetch(appearance->model_path);
        qel_m2::Cursor cursor(*bytes);
        auto file = qel_m2::parse_m2(cursor);
        auto skin = qel_m2::extract_embedded_skin(file->model, *bytes, 0);
        model_s += seconds_since(t);

        t = Clock::now();
        auto skeleton = skeleton::read_skeleton(file->model, *bytes);
        skeleton_s += seconds_since(t);

        t = Clock::now();
        auto table = character::load_table(fetch, "animationdata");
        auto names = viewer::animation_names({0, 4, 5, 13}, *table);
        names_s += seconds_since(t);

        t = Clock::now();
        for (const auto& group : appearance->texture_groups) {
            benchmark::DoNotOptimize(viewer::composite_skin(group, fetch));
        }
        textures_s += seconds_since(t);

        t = Clock::now();
        benchmark::DoNotOptimize(viewer::build_character_model(who, fetch));
        whole_s += seconds_since(t);
        benchmark::DoNotOptimize(skin);
        benchmark::DoNotOptimize(skeleton);
        benchmark::DoNotOptimize(names);
    }
    auto share = [whole_s](double s) { return benchmark::Counter(100.0 * s / whole_s); };
    state.counters["appearance_%"] = share(appearance_s);
    state.counters["model_%"] = share(model_s);
    state.counters["skeleton_%"] = share(skeleton_s);
    state.counters["names_%"] = share(names_s);
    state.counters["textures_%"] = share(textures_s);
    state.counters["meshes_rest_%"] =
        share(whole_s - appearance_s - model_s - skeleton_s - names_s - textures_s);
}
BENCHMARK(BM_BuildSteps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
