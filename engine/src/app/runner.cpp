/*
 * Drives the app frame by frame, sleeping off what each update leaves of the period, until a frame
 * yields an exit.
 */
#include "engine/app/runner.hpp"

#include <memory>

#include "engine/app/clock.hpp"

namespace engine {

AppExit run_paced(App& app, std::uint64_t period_ns) {
    std::shared_ptr<Clock> clock;
    if (const FrameClock* fc = app.world().get_resource<FrameClock>()) {
        clock = fc->clock;
    }
    if (!clock) {
        clock = std::make_shared<SystemClock>();
    }
    while (true) {
        std::uint64_t start = clock->now_ns();
        app.update();
        if (std::optional<AppExit> exit = app.should_exit()) {
            return *exit;
        }
        std::uint64_t end = clock->now_ns();
        // The unsigned difference would wrap if `end` lay before `start`, so that counts as 0.
        // With a period of 16, an update of 10 sleeps 6; one of 20 sleeps not at all.
        std::uint64_t spent = end > start ? end - start : 0;
        if (spent < period_ns) {
            clock->sleep_ns(period_ns - spent);
        }
    }
}

void ScheduleRunnerPlugin::build(App& app) {
    std::uint64_t period = period_ns;
    app.set_runner([period](App& a) { return run_paced(a, period); });
}

}  // namespace engine
