/*
 * Advances Time once per frame from the FrameClock, then starts the frame's load budget. The
 * plugin adds a SystemClock only when no FrameClock exists, so one inserted earlier is kept.
 */
#include "engine/core/time.hpp"

#include <algorithm>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/core/load_budget.hpp"

namespace engine {

void Time::advance_to(std::uint64_t now_ns) {
    ++frames_;
    if (!started_) {
        started_ = true;
        last_ns_ = now_ns;
        delta_ns_ = 0;
        return;
    }
    // A clock that went backwards gives an empty frame rather than a huge one.
    delta_ns_ = now_ns > last_ns_ ? now_ns - last_ns_ : 0;
    // Never moves back, so readings of 100, 90 and 110 give deltas of 0, 0 and 10, and no stretch
    // of time is counted twice.
    last_ns_ = std::max(last_ns_, now_ns);
    elapsed_ns_ += delta_ns_;
}

void update_time(World& world) {
    const FrameClock* clock = world.get_resource<FrameClock>();
    if (!clock || !clock->clock) {
        return;
    }
    std::uint64_t now = clock->clock->now_ns();
    world.resource_mut<Time>().write().advance_to(now);
}

void TimePlugin::build(App& app) {
    app.init_resource<Time>();
    app.init_resource<LoadBudget>();
    if (!app.world().contains_resource<FrameClock>()) {
        app.insert_resource(FrameClock{std::make_shared<SystemClock>()});
    }
    app.add_systems(First, chain({&update_time, &update_load_budget}));
}

}  // namespace engine
