/*
 * Sets the time each frame may spend on loading, from how long the last frame took without its
 * loading work.
 */
#include "engine/core/load_budget.hpp"

#include <algorithm>

#include "engine/app/clock.hpp"

namespace engine {

void LoadBudget::start_frame(std::uint64_t now_ns) {
    // Keeps the clamp bounds in order even if max_ns is below min_ns.
    const std::uint64_t ceiling = std::max(min_ns, max_ns);
    if (!frame_start_ns_) {
        budget_ns = min_ns;
    } else {
        const std::uint64_t period = now_ns > *frame_start_ns_ ? now_ns - *frame_start_ns_ : 0;
        const std::uint64_t own = period > used_ns ? period - used_ns : 0;  // without its loading work
        const std::uint64_t doubled = budget_ns > ceiling / 2 ? ceiling : budget_ns * 2;
        // A 16 ms period with 4 ms of loading leaves 12, of which three quarters is 9; a previous
        // budget of 2 ms still holds the new one to 4.
        budget_ns = std::clamp(std::min(own / 4 * 3, doubled), min_ns, ceiling);
    }
    used_ns = 0;
    frame_start_ns_ = now_ns;
}

void update_load_budget(World& world) {
    const std::uint64_t now = frame_clock_now_ns(world);
    if (Mut<LoadBudget> budget = world.get_resource_mut<LoadBudget>()) {
        budget.bypass_change_detection().start_frame(now);
    }
}

std::uint64_t frame_clock_now_ns(const World& world) {
    const FrameClock* clock = world.get_resource<FrameClock>();
    return clock && clock->clock ? clock->clock->now_ns() : 0;
}

bool load_budget_spent(const World& world) {
    const LoadBudget* budget = world.get_resource<LoadBudget>();
    return budget && budget->spent();
}

}  // namespace engine
