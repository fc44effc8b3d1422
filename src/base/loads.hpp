// Load counters: how much background work is under way, for the loading bar.
//
// A counted load adds one to LOADS_STARTED before its thread exists and hands the
// thread a LoadGuard, whose destruction (on every way out, unwinding and a refused
// start included) adds one to LOADS_DONE. So LOADS_DONE never passes LOADS_STARTED,
// and when they are equal every counted result has been stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/panic.hpp"

namespace loading {

inline std::atomic<std::uint64_t> LOADS_STARTED{0};
inline std::atomic<std::uint64_t> LOADS_DONE{0};
inline std::atomic<std::uint64_t> BYTES_FETCHED{0};  // bytes received from the file server

// Adds one to LOADS_DONE when destroyed. Move-only; a moved-from guard counts nothing.
class LoadGuard {
public:
    LoadGuard() = default;
    LoadGuard(LoadGuard&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
    LoadGuard& operator=(LoadGuard&& other) noexcept {
        if (this != &other) {
            finish();
            armed_ = std::exchange(other.armed_, false);
        }
        return *this;
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
    ~LoadGuard() { finish(); }

private:
    void finish() {
        if (armed_) {
            LOADS_DONE.fetch_add(1, std::memory_order_relaxed);
            armed_ = false;
        }
    }
    bool armed_ = true;
};

// Starts a counted load: `work(LoadGuard)` on a panic-guarded thread (spawn_thread).
// A refused start counts as done at once (the guard dies with the unstarted work).
template <class Work>
void spawn_counted(Work work) {
    LOADS_STARTED.fetch_add(1, std::memory_order_relaxed);
    LoadGuard guard;
    panic::spawn_thread(
        [work = std::move(work), guard = std::move(guard)]() mutable { work(std::move(guard)); });
}

}  // namespace loading
