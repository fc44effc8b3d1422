// The frame's loading budget: sized from the frames before it, charged by loading work.
#include "engine/core/load_budget.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"

using namespace engine;

namespace {

constexpr std::uint64_t MS = 1'000'000;

TEST(LoadBudget, ThreeQuartersOfTheLastFrameWithoutItsLoadingWorkGrowingAtMostTwofold) {
    struct Frame {
        std::uint64_t length_ns;  // from this frame's start to the next one's
        std::uint64_t charged_ns;  // loading work in it
    };
    const struct {
        const char* what;
        std::vector<Frame> frames;
        std::vector<std::uint64_t> budgets;  // of each frame, the first included
    } cases[] = {
        {"short frames keep the least", {{5 * MS, 0}, {5 * MS, 0}}, {16 * MS, 16 * MS, 16 * MS}},
        {"a slow first frame raises it only twofold",
         {{300 * MS, 0}, {40 * MS, 0}, {40 * MS, 0}, {40 * MS, 0}},
         {16 * MS, 32 * MS, 30 * MS, 30 * MS, 30 * MS}},
        {"loading work does not count as the frame's own",
         {{40 * MS, 0}, {70 * MS, 20 * MS}, {60 * MS, 70 * MS}},
         {16 * MS, 30 * MS, 37'500'000, 16 * MS}},
        {"never beyond the most",
         {{1000 * MS, 0}, {1000 * MS, 0}, {1000 * MS, 0}, {1000 * MS, 0}},
         {16 * MS, 32 * MS, 40 * MS, 40 * MS, 40 * MS}},
    };
    for (const auto& c : cases) {
        LoadBudget budget;
        budget.min_ns = 16 * MS;  // below the default, so a twofold rise stays under the most
        std::uint64_t now = 1'000 * MS;
        budget.start_frame(now);
        std::vector<std::uint64_t> budgets{budget.budget_ns};
        for (const Frame& frame : c.frames) {
            budget.charge(frame.charged_ns);
            now += frame.length_ns;
            budget.start_frame(now);
            budgets.push_back(budget.budget_ns);
        }
        EXPECT_EQ(budgets, c.budgets) << c.what;
    }
}

TEST(LoadBudget, ChargedWorkSpendsIt) {
    LoadBudget budget;
    budget.start_frame(0);
    EXPECT_FALSE(budget.spent());
    EXPECT_EQ(budget.remaining_ns(), 32 * MS);
    budget.charge(10 * MS);
    EXPECT_EQ(budget.remaining_ns(), 22 * MS);
    budget.charge(22 * MS);
    EXPECT_TRUE(budget.spent());
    EXPECT_EQ(budget.remaining_ns(), 0u);
}

struct Work {
    std::uint64_t ns = 0;  // how long each piece of loading work takes on the manual clock
    int pieces = 0;  // per frame, while the budget lasts
    std::vector<int> done;  // per frame
};

void load(World& world) {
    int done = 0;
    for (int i = 0; i < world.resource<Work>().pieces; ++i) {
        run_load_work(world, [&] {
            auto clock = std::static_pointer_cast<ManualClock>(world.resource<FrameClock>().clock);
            clock->advance_ns(world.resource<Work>().ns);
        });
        ++done;
        if (load_budget_spent(world)) {
            break;
        }
    }
    world.resource_mut<Work>().write().done.push_back(done);
}

TEST(LoadBudget, TimePluginStartsItEachFrameOnTheFrameClock) {
    auto clock = std::make_shared<ManualClock>();
    App app;
    app.insert_resource(FrameClock{clock});
    app.add_plugins(TimePlugin{});
    app.insert_resource(Work{3 * MS, 20, {}});
    app.add_systems(Update, &load);
    app.world().resource_mut<LoadBudget>().write().min_ns = 16 * MS;  // below the default
    app.update();  // 16 ms: six pieces
    clock->advance_ns(40 * MS);  // the frame's own time, besides its 18 ms of loading
    app.update();  // 30 ms: ten pieces
    EXPECT_EQ(app.world().resource<Work>().done, (std::vector<int>{6, 10}));
    EXPECT_EQ(app.world().resource<LoadBudget>().budget_ns, 30 * MS);
}

TEST(LoadBudget, WithoutOneNothingIsSpent) {
    World world;
    EXPECT_FALSE(load_budget_spent(world));
    bool ran = false;
    run_load_work(world, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
