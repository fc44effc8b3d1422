// The loading bar: a strip 10 px below the top of the window, shown while counted
// loads (base/loads.hpp) are outstanding: "Loading... {}% ({} of {})" with the
// download speed, and a fill. The count starts again each time the bar goes idle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/loads.hpp"
#include "engine/app/app.hpp"

namespace loading {

// Download speed sampled at most once a second.
struct LoadRate {
    std::uint64_t bytes = 0;  // BYTES_FETCHED at the last sample
    double rate = 0.0;  // bytes per second
    float time = 0.0f;  // frame clock's elapsed seconds at the last sample
};

// What `update_bar` keeps from frame to frame.
struct BarState {
    LoadRate rate;
    std::uint64_t baseline = 0;  // LOADS_STARTED when the bar last found nothing outstanding
};

// One reading of the three counters.
struct Counts {
    std::uint64_t started = 0;
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
};

// What the bar shows this frame. While idle only `shown` (false) is set: the fill
// and the label keep what they last showed.
struct BarView {
    bool shown = false;
    std::optional<float> fill_percent;  // of the track's width
    std::optional<std::string> label;
};

// The bar's decision for one frame, `t` being the frame clock's elapsed seconds.
BarView step_bar(BarState& state, const Counts& counts, float t);

// "Loading... {}% ({} of {})", with " - {:.1} MB/s" or " - {:.0} KB/s" once the
// rate reaches 1,000 bytes per second (decimal units).
std::string bar_label(std::uint64_t done, std::uint64_t total, double rate);

// The counters read in the bar's order: started, then done, then bytes.
Counts read_counts();

// Markers of the bar's root node, its fill and its text.
struct Bar {};
struct Fill {};
struct Label {};

// Start-up system: spawns the hidden bar at the top of the window.
void spawn_bar(engine::World& world);
// Update system: shows or hides the bar and writes its fill and label from the
// counters and the frame clock.
void update_bar(engine::World& world);

// Adds `spawn_bar` at start-up and `update_bar` every frame.
class LoadingPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::loading::LoadingPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace loading
