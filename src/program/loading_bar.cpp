/*
 * Turns the running load counters into a progress bar's text and fill. Each update reads the
 * counters, passes them with the clock to `step_bar`, and copies the resulting view into the nodes
 * made by `spawn_bar`, found again through their marker components. What lasts between frames is
 * one `BarState` in the system's local storage; it is reset while nothing is outstanding, so
 * progress and speed are measured per burst of loads.
 */
#include "program/loading_bar.hpp"

#include <fmt/format.h>

#include "engine/core/color.hpp"
#include "engine/core/time.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ui/ui.hpp"

namespace loading {

namespace {

constexpr float RATE_SAMPLE_SECONDS = 1.0f;
constexpr double MEGABYTE = 1'000'000.0;
constexpr double KILOBYTE = 1'000.0;

constexpr std::int32_t BAR_Z = 100;  // above the game's other UI
constexpr float LABEL_SIZE = 13.0f;
const engine::Color TRACK_COLOR = engine::Color::srgba(0.06f, 0.06f, 0.08f, 0.85f);
const engine::Color FILL_COLOR = engine::Color::srgba(0.95f, 0.6f, 0.15f, 1.0f);

}  // namespace

Counts read_counts() {
    Counts c;
    c.started = LOADS_STARTED.load(std::memory_order_relaxed);
    c.done = LOADS_DONE.load(std::memory_order_relaxed);
    c.bytes = BYTES_FETCHED.load(std::memory_order_relaxed);
    return c;
}

std::string bar_label(std::uint64_t done, std::uint64_t total, double rate) {
    // Integer division rounds down, so 199 of 200 reads 99% and 100% needs every load done. The
    // zero check keeps an empty total from dividing by zero.
    std::uint64_t percent = total == 0 ? 0 : done * 100 / total;
    if (rate >= MEGABYTE) {
        return fmt::format("Loading... {}% ({} of {}) - {:.1f} MB/s", percent, done, total, rate / MEGABYTE);
    }
    if (rate >= KILOBYTE) {
        return fmt::format("Loading... {}% ({} of {}) - {:.0f} KB/s", percent, done, total, rate / KILOBYTE);
    }
    return fmt::format("Loading... {}% ({} of {})", percent, done, total);
}

BarView step_bar(BarState& state, const Counts& counts, float t) {
    BarView view;
    // `done` is read after `started`, so a load that starts and ends between the two reads can
    // push it past `started`; hence >= and not ==.
    if (counts.done >= counts.started) {
        state.baseline = counts.started;
        state.rate = {counts.bytes, 0.0, t};
        return view;
    }
    float elapsed = t - state.rate.time;
    // The rate stays 0, and the label without a speed, until a burst has lasted one sample.
    // 3,000,000 bytes over 1.5 s then give 2,000,000, shown as "2.0 MB/s".
    if (elapsed >= RATE_SAMPLE_SECONDS) {
        state.rate.rate = static_cast<double>(counts.bytes - state.rate.bytes) / static_cast<double>(elapsed);
        state.rate.time = t;
        state.rate.bytes = counts.bytes;
    }
    view.shown = true;
    // With a baseline of 40, 43 done and 50 started become 3 of 10, a fill of 30%. The idle branch
    // has returned already, so `started` exceeds `done` and the total below can't be zero.
    std::uint64_t done = counts.done - state.baseline;
    std::uint64_t total = counts.started - state.baseline;
    view.fill_percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    view.label = bar_label(done, total, state.rate.rate);
    return view;
}

void spawn_bar(engine::World& world) {
    using namespace engine::ui;
    Node root;
    root.position_type = PositionType::Absolute;
    // Zero on both sides stretches the root across the window, which lets the centred alignment
    // place the label and track in the middle.
    root.left = Val::px(0);
    root.right = Val::px(0);
    root.top = Val::px(10);
    root.display = Display::None;
    root.flex_direction = FlexDirection::Column;
    root.align_items = AlignItems::Center;
    root.row_gap = Val::px(4);

    Node track;
    track.width = Val::px(220);
    track.height = Val::px(6);
    track.overflow = Overflow::Clip;

    Node fill;
    fill.width = Val::percent(0);
    fill.height = Val::percent(100);

    engine::Commands cmd = world.commands();
    cmd.spawn(root, Bar{}, GlobalZIndex{BAR_Z}).with_children([&](engine::ChildSpawner& bar) {
        bar.spawn(Node{}, Text::with("", LABEL_SIZE, engine::Color::WHITE), Label{});
        bar.spawn(track, BorderRadius::all(3), BackgroundColor{TRACK_COLOR})
            .with_children(
                [&](engine::ChildSpawner& t) { t.spawn(fill, BackgroundColor{FILL_COLOR}, Fill{}); });
    });
}

void update_bar(engine::World& world) {
    using namespace engine::ui;
    const engine::Time* time = world.get_resource<engine::Time>();
    float t = time ? time->elapsed_secs() : 0.0f;
    BarView view = step_bar(world.local<BarState>(), read_counts(), t);
    Display display = view.shown ? Display::Flex : Display::None;
    for (auto [e, node] : world.query<engine::Mut<Node>>(engine::With<Bar>{})) {
        if (node->display != display) {
            node.write().display = display;
        }
    }
    // An idle view carries neither fill nor label, so dereferencing them below would be undefined.
    if (!view.shown) {
        return;
    }
    for (auto [e, node] : world.query<engine::Mut<Node>>(engine::With<Fill>{})) {
        node.write().width = Val::percent(*view.fill_percent);
    }
    for (auto [e, text] : world.query<engine::Mut<Text>>(engine::With<Label>{})) {
        if (text->value != *view.label) {
            text.write().value = *view.label;
        }
    }
}

void LoadingPlugin::build(engine::App& app) {
    app.add_systems(engine::Startup, &spawn_bar);
    app.add_systems(engine::Update, &update_bar);
}

}  // namespace loading
