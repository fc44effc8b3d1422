// The paced headless runner and the frame clock, against a manual clock.
#include "engine/app/runner.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"

using namespace engine;

namespace {

// Script and log of one run: per_frame_ns is read by busy_frame, while deltas and elapsed get one
// entry per frame, so index i in all three means frame i.
struct Work {
    std::vector<std::uint64_t> per_frame_ns;  // time each frame "spends"
    std::vector<float> deltas;
    std::vector<double> elapsed;
};

// Stands in for a frame's work by moving the manual clock forward, so no real time passes.
void busy_frame(World& w) {
    Mut<Work> work = w.resource_mut<Work>();
    // The number of frames logged so far is this frame's index, so it must be read before the
    // push_back below.
    std::size_t frame = work->deltas.size();
    work.write().deltas.push_back(w.resource<Time>().delta_secs());
    work.write().elapsed.push_back(w.resource<Time>().elapsed_secs_f64());
    // The cast is unchecked: the FrameClock resource must hold a ManualClock.
    auto clock = std::static_pointer_cast<ManualClock>(w.resource<FrameClock>().clock);
    clock->advance_ns(work->per_frame_ns[frame]);
    // Leaving on the last entry ends the loop and keeps the index inside per_frame_ns.
    if (frame + 1 == work->per_frame_ns.size()) {
        request_exit(w, AppExit::success());
    }
}

TEST(PacedRunner, SleepsOutTheRestOfEachPeriod) {
    auto clock = std::make_shared<ManualClock>();
    // A start other than zero shows that elapsed time counts from the first frame, not from the
    // clock's origin.
    clock->set_ns(1'000'000'000);
    App app;
    app.insert_resource(FrameClock{clock});
    app.add_plugins(TimePlugin{}, ScheduleRunnerPlugin(16'666'667));
    app.insert_resource(Work{{5'000'000, 20'000'000, 16'666'667, 1'000'000}, {}, {}});
    app.add_systems(Update, &busy_frame);

    EXPECT_EQ(app.run(), AppExit::success());
    // Short frames sleep the remainder; a frame at or over the period does not sleep;
    // the last frame ends the loop without sleeping.
    EXPECT_EQ(clock->sleeps, (std::vector<std::uint64_t>{11'666'667}));
    const Work& work = app.world().resource<Work>();
    ASSERT_EQ(work.deltas.size(), 4u);
    EXPECT_FLOAT_EQ(work.deltas[0], 0.0f);
    EXPECT_FLOAT_EQ(work.deltas[1], 0.016666667f);
    EXPECT_FLOAT_EQ(work.deltas[2], 0.02f);
    EXPECT_FLOAT_EQ(work.deltas[3], 0.016666667f);
    // Frame starts lie 16'666'667, 20'000'000 and 16'666'667 ns apart, which sums to 53'333'334
    // ns.
    EXPECT_NEAR(work.elapsed[3], 0.053333334, 1e-9);
}

TEST(FrameTime, FirstFrameIsZeroAndBackwardClockGivesEmptyFrame) {
    Time t;
    t.advance_to(500);
    EXPECT_EQ(t.delta_ns(), 0u);
    EXPECT_EQ(t.elapsed_ns(), 0u);
    t.advance_to(2'000'000'500);
    EXPECT_FLOAT_EQ(t.delta_secs(), 2.0f);
    EXPECT_DOUBLE_EQ(t.elapsed_secs_f64(), 2.0);
    // The clock falls from 2'000'000'500 to 1'000: the delta becomes 0 and elapsed stays put, but
    // the frame is still counted.
    t.advance_to(1'000);
    EXPECT_EQ(t.delta_ns(), 0u);
    EXPECT_EQ(t.elapsed_ns(), 2'000'000'000u);
    EXPECT_EQ(t.frame_count(), 3u);
}

}  // namespace
