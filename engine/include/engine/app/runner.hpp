// Runners that drive an App's frames without a window.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app/app.hpp"
#include "engine/app/plugin.hpp"

namespace engine {

// Runs frames until one sends AppExit: each frame starts every `period_ns`;
// after a frame the loop sleeps out what is left of its period (nothing when the
// frame took longer). Uses the world's FrameClock, or the system clock without one.
AppExit run_paced(App& app, std::uint64_t period_ns);

// Installs run_paced as the application's runner.
class ScheduleRunnerPlugin final : public Plugin {
public:
    explicit ScheduleRunnerPlugin(std::uint64_t period_ns = 16'666'667) : period_ns(period_ns) {}
    std::string name() const override { return "engine::app::ScheduleRunnerPlugin"; }
    void build(App& app) override;
    std::uint64_t period_ns;
};

}  // namespace engine
