// The frame clock: `Time` (delta and elapsed time of the current frame) fed from a
// `Clock` that tests can replace with a manual one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/plugin.hpp"

namespace engine {

class World;

// A source of monotonic nanoseconds that can also wait.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t now_ns() = 0;
    virtual void sleep_ns(std::uint64_t ns) = 0;
};

// The operating system's steady clock.
class SystemClock final : public Clock {
public:
    std::uint64_t now_ns() override;
    void sleep_ns(std::uint64_t ns) override;
};

// A clock that moves only when told to; sleeping advances it and is recorded.
class ManualClock final : public Clock {
public:
    std::uint64_t now_ns() override { return now_; }
    void sleep_ns(std::uint64_t ns) override {
        sleeps.push_back(ns);
        now_ += ns;
    }
    void advance_ns(std::uint64_t ns) { now_ += ns; }
    void set_ns(std::uint64_t ns) { now_ = ns; }
    std::vector<std::uint64_t> sleeps;  // every sleep asked for, in order

private:
    std::uint64_t now_ = 0;
};

// A clock that moves on by a fixed step at every reading, so work timed by two readings
// takes exactly one step; sleeping advances it too.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::uint64_t step_ns) : step_ns_(step_ns) {}
    std::uint64_t now_ns() override { return now_ += step_ns_; }
    void sleep_ns(std::uint64_t ns) override { now_ += ns; }

private:
    std::uint64_t step_ns_;
    std::uint64_t now_ = 0;
};

// Resource: the clock that Time and the paced runner read.
struct FrameClock {
    std::shared_ptr<Clock> clock;
};

// Resource: time of the current frame. The first frame has delta 0 and elapsed 0.
class Time {
public:
    float delta_secs() const { return static_cast<float>(delta_ns_ * 1e-9); }
    double delta_secs_f64() const { return delta_ns_ * 1e-9; }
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
