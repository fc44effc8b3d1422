// The frame clock: `Time` (delta and elapsed time of the current frame) fed from the
// world's `FrameClock` (engine/app/clock.hpp), which tests replace with a manual one.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app/clock.hpp"
#include "engine/app/plugin.hpp"

namespace engine {

class World;

// Resource: time of the current frame. The first frame has delta 0 and elapsed 0.
class Time {
public:
    float delta_secs() const { return static_cast<float>(delta_ns_ * 1e-9); }
    float elapsed_secs() const { return static_cast<float>(elapsed_secs_f64()); }
    double elapsed_secs_f64() const { return elapsed_ns_ * 1e-9; }
    std::uint64_t delta_ns() const { return delta_ns_; }
    std::uint64_t elapsed_ns() const { return elapsed_ns_; }
    std::uint64_t frame_count() const { return frames_; }

    // Starts a new frame at clock reading `now_ns`.
    void advance_to(std::uint64_t now_ns);

private:
    bool started_ = false;
    std::uint64_t last_ns_ = 0;
    std::uint64_t delta_ns_ = 0;
    std::uint64_t elapsed_ns_ = 0;
    std::uint64_t frames_ = 0;
};

// System (First): advances Time from FrameClock.
void update_time(World& world);

// Inserts Time, the frame's LoadBudget and, unless one exists, a FrameClock on the
// system clock.
class TimePlugin final : public Plugin {
public:
    std::string name() const override { return "engine::time::TimePlugin"; }
    void build(App& app) override;
};

}  // namespace engine
