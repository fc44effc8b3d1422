/*
 * Reads time from the steady clock, which never jumps backwards, and sleeps by blocking the
 * calling thread for at least the given time.
 */
#include "engine/app/clock.hpp"

#include <chrono>
#include <thread>

namespace engine {

std::uint64_t SystemClock::now_ns() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void SystemClock::sleep_ns(std::uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace engine
