// The time a frame may spend on loading work: putting what loader threads finished
// into the world (spawning), uploading new meshes and images, and drawing items for the
// first time (a driver builds its shaders for each new state at the draw, and a
// software one grows the memory it sorts a frame's triangles into). Content that arrives
// in a burst, like a zone's tiles, is spread over frames by the time it takes rather
// than by counts or bytes, whose cost differs many times over between a GPU and a
// software rasterizer.
//
// Each frame (First) the budget is set to three quarters of what the last frame took
// without its own loading work, kept within [min_ns, max_ns], 32 to 40 ms by default.
// The bounds decide where frames are short or long. Under about 43 ms of its own a
// frame still gets a 30 Hz frame's worth of loading, so a fast machine does not load in
// slivers: a loading frame then takes its own time plus 32 ms, several times a short
// steady frame. Over about 53 ms the ceiling holds a loading frame to its own time plus
// 40 ms, and a slow machine takes more frames to load. In between, a loading frame
// takes about 1.75 times one that does not (less where a software driver rasterizes the
// frame while this thread uploads). The budget also grows at most twofold from one
// frame to the next, from min_ns at the first frame, so one slow frame (the first,
// making the GL context; a first draw compiling its shaders) does not hand the next a
// budget of its own length; with the defaults the ceiling, under twice the floor,
// already sees to that. Loading steps run their work through `run_load_work`, which
// times it on the frame clock and charges it, and stop once the budget is spent; each
// step does at least one piece of work a frame, so loading always moves on.
//
//   while (std::optional<Piece> piece = next_piece()) {
//       engine::run_load_work(world, [&] { spawn_piece(world, *piece); });
//       if (engine::load_budget_spent(world)) break;
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/ecs/world.hpp"

namespace engine {

// Resource: this frame's loading time. Inserted by TimePlugin.
struct LoadBudget {
    std::uint64_t min_ns = 32'000'000;  // even after the fastest frame: a 30 Hz frame's worth
    // Even after the slowest frame: one whose own time jumped (a first draw compiling
    // its shaders) hands the next no more than this.
    std::uint64_t max_ns = 40'000'000;
    std::uint64_t budget_ns = 32'000'000;  // this frame's
    std::uint64_t used_ns = 0;  // charged this frame

    bool spent() const { return used_ns >= budget_ns; }
    std::uint64_t remaining_ns() const { return spent() ? 0 : budget_ns - used_ns; }
    void charge(std::uint64_t ns) { used_ns += ns; }
    // Starts a frame at clock reading `now_ns`: the budget becomes three quarters of the
    // time from the last start to this one less what the last frame charged, at most twice
    // the last budget, within [min_ns, max_ns]; min_ns at the first frame.
    void start_frame(std::uint64_t now_ns);

private:
    std::optional<std::uint64_t> frame_start_ns_;
};

// System (First, after the frame clock is read): starts the frame's budget.
void update_load_budget(World& world);

// The frame clock's reading, 0 without one.
std::uint64_t frame_clock_now_ns(const World& world);

// Whether this frame's loading time is used up; never without a LoadBudget.
bool load_budget_spent(const World& world);

// Runs `work` (which may change the world as it likes) and charges the time it took.
template <class Work>
void run_load_work(World& world, Work&& work) {
    const std::uint64_t start = frame_clock_now_ns(world);
    std::forward<Work>(work)();
    const std::uint64_t end = frame_clock_now_ns(world);
    if (Mut<LoadBudget> budget = world.get_resource_mut<LoadBudget>()) {
        budget.bypass_change_detection().charge(end > start ? end - start : 0);
    }
}

}  // namespace engine
