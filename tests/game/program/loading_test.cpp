// The loading bar's decisions, driven through counter readings and the frame clock.
#include "program/loading_bar.hpp"

#include <thread>

#include "engine/core/time.hpp"
#include "engine/ui/ui.hpp"

#include <gtest/gtest.h>

namespace {

using loading::BarState;
using loading::BarView;
using loading::Counts;
using loading::step_bar;

TEST(LoadingBar, StaysHiddenWhenNothingIsOutstanding) {
    BarState state;
    // The counts are loads started, loads done and bytes received; the last argument is the
    // current time in seconds, not the length of a frame.
    BarView view = step_bar(state, {0, 0, 0}, 0.016f);
    EXPECT_FALSE(view.shown);
    // An empty label or fill means there is nothing new to write, which is why the node test below
    // still finds the old text while the bar is hidden.
    EXPECT_FALSE(view.label);
    EXPECT_FALSE(view.fill_percent);
}

TEST(LoadingBar, HalfDoneShowsFiftyPercentAndHalfTheTrack) {
    BarState state;
    BarView view = step_bar(state, {14, 7, 0}, 0.5f);
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.label, "Loading... 50% (7 of 14)");
    EXPECT_FLOAT_EQ(*view.fill_percent, 50.0f);
}

TEST(LoadingBar, HidesInsteadOfShowingOneHundredPercent) {
    BarState state;
    // The bar is first shown at 13 of 14, so the next step tests the change from shown to hidden.
    step_bar(state, {14, 13, 0}, 0.1f);
    BarView view = step_bar(state, {14, 14, 0}, 0.2f);
    EXPECT_FALSE(view.shown);
    EXPECT_FALSE(view.label);
}

TEST(LoadingBar, CountRestartsAfterIdle) {
    BarState state;
    step_bar(state, {14, 3, 5'000}, 0.1f);
    step_bar(state, {14, 14, 9'000}, 0.2f);  // idle: baseline 14
    // Going idle stored 14 as the baseline, which is taken off both counts: 15 - 14 = 1 load in
    // total and 14 - 14 = 0 done.
    BarView view = step_bar(state, {15, 14, 9'000}, 0.3f);
    EXPECT_EQ(view.label, "Loading... 0% (0 of 1)");
    EXPECT_FLOAT_EQ(*view.fill_percent, 0.0f);
}

TEST(LoadingBar, LabelShowsSpeedInDecimalUnits) {
    // Below 1,000 bytes a second no speed is shown. The unit is chosen before rounding, so 999,999
    // stays in KB and rounds to "1000 KB/s", while 1,000,000 moves to MB with one decimal. The
    // percentage is 1 / 3 as a whole number, 33.
    struct Case {
        double rate;
        const char* label;
    } cases[] = {
        {0.0, "Loading... 33% (1 of 3)"},
        {999.9, "Loading... 33% (1 of 3)"},
        {1'000.0, "Loading... 33% (1 of 3) - 1 KB/s"},
        {45'600.0, "Loading... 33% (1 of 3) - 46 KB/s"},
        {999'999.0, "Loading... 33% (1 of 3) - 1000 KB/s"},
        {1'000'000.0, "Loading... 33% (1 of 3) - 1.0 MB/s"},
        {2'500'000.0, "Loading... 33% (1 of 3) - 2.5 MB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loading::bar_label(1, 3, c.rate), c.label) << c.rate;
    }
}

TEST(LoadingBar, RateIsSampledOnceASecondAndRestartsWhenIdle) {
    BarState state;
    // The first sample covers the time from 0 to the first frame at or after 1 s.
    EXPECT_EQ(step_bar(state, {2, 0, 1'000'000}, 0.5f).label, "Loading... 0% (0 of 2)");
    // 2,500,000 bytes over the 1.0 second since time 0 gives 2.5 MB/s.
    EXPECT_EQ(step_bar(state, {2, 0, 2'500'000}, 1.0f).label, "Loading... 0% (0 of 2) - 2.5 MB/s");
    // Under a second later the previous rate stays, whatever the bytes did.
    EXPECT_EQ(step_bar(state, {2, 1, 2'500'000}, 1.9f).label, "Loading... 50% (1 of 2) - 2.5 MB/s");
    // The next sample spans the 2 s since the last one.
    EXPECT_EQ(step_bar(state, {2, 1, 2'502'000}, 3.0f).label, "Loading... 50% (1 of 2) - 1 KB/s");
    // Idle resets the rate; the next appearance shows no speed for its first second.
    step_bar(state, {2, 2, 2'502'000}, 3.25f);
    // The idle step at 3.25 made 2 the baseline, so 3 started and 2 done read as 0 of 1. Only 0.25
    // seconds have passed since then, too few for a new sample.
    EXPECT_EQ(step_bar(state, {3, 2, 9'000'000}, 3.5f).label, "Loading... 0% (0 of 1)");
    // Sampling restarted at the idle step with 2,502,000 bytes: 9,000,000 - 2,502,000 = 6,498,000
    // over one second, shown as 6.5 MB/s.
    EXPECT_EQ(step_bar(state, {3, 2, 9'000'000}, 4.25f).label, "Loading... 0% (0 of 1) - 6.5 MB/s");
}

TEST(LoadingBar, CountedThreadsFinishEvenWhenTheyPanic) {
    std::uint64_t started = loading::LOADS_STARTED.load();
    std::uint64_t done = loading::LOADS_DONE.load();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        loading::spawn_counted([&finished, i](loading::LoadGuard) {
            ++finished;
            // One of the three threads leaves by an exception; its guard is destroyed during
            // unwinding, so the load still counts as done.
            if (i == 1) {
                throw std::runtime_error("tile failed");
            }
        });
    }
    EXPECT_EQ(loading::LOADS_STARTED.load(), started + 3);
    // Waits at most about 5 seconds, then lets the check below report a missing count.
    for (int spin = 0; spin < 500 && loading::LOADS_DONE.load() < done + 3; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(loading::LOADS_DONE.load(), done + 3);
    BarState state;
    // A fresh state reads the real process-wide counters, so it stays hidden only if no load from
    // an earlier test is still outstanding.
    EXPECT_FALSE(step_bar(state, loading::read_counts(), 1.0f).shown);
}

}  // namespace

namespace {

// The bar in a world: its node tree, shown and hidden by the counters, the fill
// half the track at 7 of 14, the label written only when its text changes.
class LoadingBarNodes : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<engine::ManualClock>();
        app.insert_resource(engine::FrameClock{clock});
        // At a scale of 1, layout sizes equal pixels, so the positions checked below can be worked
        // out from the 1280 width.
        app.insert_resource(engine::ui::UiViewport{{1280, 720}, 1.0f});
        app.add_plugins(engine::TimePlugin{}, engine::ui::UiPlugin{}, loading::LoadingPlugin{});
        // Whatever earlier tests left outstanding is finished.
        while (loading::LOADS_DONE.load() < loading::LOADS_STARTED.load()) {
            // Raises the done count until it meets the started count, so each test begins with
            // nothing outstanding.
            loading::LOADS_DONE.fetch_add(1);
        }
    }
    template <class Marker>
    engine::Entity one() {
        auto found = app.world().single<Marker>();
        EXPECT_TRUE(found.has_value());
        // The query yields a tuple whose first element is the entity carrying the marker.
        return std::get<0>(*found);
    }
    // The reference points into the world, so the tests fetch it anew after each frame instead of
    // keeping it.
    const engine::ui::Node& node(engine::Entity e) { return *app.world().get<engine::ui::Node>(e); }
    void frame() {
        // Steps of 16 ms keep these tests far below the first full second, so no speed is sampled
        // and the labels end after the counts.
        clock->advance_ns(16'000'000);
        app.update();
    }

    engine::App app;
    std::shared_ptr<engine::ManualClock> clock;
};

TEST_F(LoadingBarNodes, ShowsProgressWhileLoadsAreOutstandingThenHides) {
    using namespace engine::ui;
    // An idle frame comes first because the shared counters may not be zero: it takes their
    // current value as the baseline, so the additions below read as 7 of 14.
    frame();
    engine::Entity bar = one<loading::Bar>();
    engine::Entity label = one<loading::Label>();
    engine::Entity fill = one<loading::Fill>();
    EXPECT_EQ(node(bar).display, Display::None);
    EXPECT_EQ(app.world().get<Text>(label)->value, "");
    EXPECT_EQ(app.world().get<GlobalZIndex>(bar)->value, 100);

    // Started is raised before done, so done never runs ahead of it.
    loading::LOADS_STARTED.fetch_add(14);
    loading::LOADS_DONE.fetch_add(7);
    frame();
    frame();  // a second frame lays out what the first one wrote
    EXPECT_EQ(node(bar).display, Display::Flex);
    EXPECT_EQ(app.world().get<Text>(label)->value, "Loading... 50% (7 of 14)");
    const ComputedNode& filled = *app.world().get<ComputedNode>(fill);
    // The track is 220 wide, and 7 of 14 fills half of it: 110.
    EXPECT_FLOAT_EQ(filled.rect.size().x, 110.0f);
    EXPECT_FLOAT_EQ(filled.rect.size().y, 6.0f);
    const ComputedNode& root = *app.world().get<ComputedNode>(bar);
    EXPECT_FLOAT_EQ(root.rect.min.y, 10.0f);
    EXPECT_FLOAT_EQ(root.rect.size().x, 1280.0f);
    // (1280 - 220) / 2 = 530, and the fill begins at the track's left edge.
    EXPECT_FLOAT_EQ(filled.rect.min.x, (1280.0f - 220.0f) / 2);  // the track is centred

    loading::LOADS_DONE.fetch_add(7);
    frame();
    // The step that finishes the last load also hides the bar, so 100% is never drawn.
    EXPECT_EQ(node(bar).display, Display::None);
    EXPECT_EQ(app.world().get<Text>(label)->value, "Loading... 50% (7 of 14)");  // kept while hidden
}

TEST_F(LoadingBarNodes, LabelIsNotRewrittenWhenItsTextIsTheSame) {
    frame();
    loading::LOADS_STARTED.fetch_add(4);
    frame();
    // The frame before wrote the new label and this one lays it out, so the count read below
    // already includes that work.
    frame();
    const auto& engine = *app.world().resource<engine::ui::UiText>().engine;
    std::uint64_t layouts = engine.layout_count();
    // Nothing changes in these frames. Writing the label again, even with equal text, would mark
    // it as changed and could cost a new layout, which the count would reveal.
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    EXPECT_EQ(engine.layout_count(), layouts);
    // Finishes the four loads, so the shared counters are balanced again for whatever test runs
    // next.
    loading::LOADS_DONE.fetch_add(4);
    frame();
}

}  // namespace
