// The clock that paces frames: the paced runner sleeps on it and the frame clock
// `Time` (engine/core/time.hpp) reads it. Tests replace it with a manual one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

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

}  // namespace engine
