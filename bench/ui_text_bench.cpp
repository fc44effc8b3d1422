// Laying out long texts the way the viewer's loading text is laid out (16 px, wrapped
// at 780 px, the room a 1280-wide window leaves it, at most 6 lines): 64 KB of
// combining marks after one letter (marks take no width, so one line holds them all),
// the same marks where the text is cut (they end the sixth line, whose end makes room
// for the ellipsis), 64 KB of one word, and load failures naming a long address, one
// of them 64 KB long with its middle given up for the file's name and the cause.
//
//   build/bench/ui_text_bench
#include <benchmark/benchmark.h>

#include <string>

#include "engine/ui/text.hpp"

namespace {

using namespace engine::ui;

constexpr float FONT_SIZE = 16.0f;
constexpr TextWrap LOADING_TEXT{780.0f, 6};

void lay_out(benchmark::State& state, const std::string& text, TextWrap wrap = LOADING_TEXT) {
    std::unique_ptr<TextEngine> engine = TextEngine::create(default_font_bytes());
    if (!engine) {
        state.SkipWithError("no font");
        return;
    }
    for (auto _ : state) {
        TextLayout layout = engine->layout(text, FONT_SIZE, JustifyText::Left, 1.0f, wrap);
        benchmark::DoNotOptimize(layout);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CombiningMarks(benchmark::State& state) {
    std::string text = "a";
    for (int i = 0; i < 32'000; ++i) {
        text += "\u0301";
    }
    lay_out(state, text);
}
BENCHMARK(BM_CombiningMarks)->Unit(benchmark::kMillisecond);

// Five lines, then a sixth that just passes the room left beside the ellipsis, ends in
// the marks and goes on past the limit.
void BM_CombiningMarksCut(benchmark::State& state) {
    std::unique_ptr<TextEngine> engine = TextEngine::create(default_font_bytes());
    auto width = [&](const std::string& t) { return engine->layout(t, FONT_SIZE, JustifyText::Left).size.x; };
    const float room = LOADING_TEXT.width - width("\u2026");
    std::string sixth = "a";
    while (width(sixth) <= room) {
        sixth.insert(0, "x");
    }
    std::string text = "one\ntwo\nthree\nfour\nfive\n" + sixth;
    for (int i = 0; i < 32'000; ++i) {
        text += "\u0301";
    }
    lay_out(state, text + " and a cause past the limit");
}
BENCHMARK(BM_CombiningMarksCut)->Unit(benchmark::kMillisecond);

void BM_OneLongWord(benchmark::State& state) { lay_out(state, std::string(64'000, 'x')); }
BENCHMARK(BM_OneLongWord)->Unit(benchmark::kMillisecond);

void BM_LongAddress(benchmark::State& state) {
    lay_out(state, "Failed to load model: http://assets.example.org:8080/velmora/" + std::string(2'000, 'x') +
                       "/character/nightelf/female/nightelffemale.m2: http status: 404");
}
BENCHMARK(BM_LongAddress)->Unit(benchmark::kMillisecond);

// A 64 KB address that gives up its middle so that its file's name and the cause show.
void BM_ShortenedAddress(benchmark::State& state) {
    const std::string text = "Failed to load model: http://assets.example.org:8080/velmora/" +
                             std::string(64'000, 'x') +
                             "/character/nightelf/female/nightelffemale.m2: " + "http status: 404";
    TextWrap wrap = LOADING_TEXT;
    wrap.shorten = {22, text.rfind('/')};
    lay_out(state, text, wrap);
}
BENCHMARK(BM_ShortenedAddress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
