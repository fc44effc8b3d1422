// Footsteps: the order of the sounds, the rhythm at 60 frames a second on a manual
// clock, the free camera's pause, and the whole plugin fetching from a folder with
// the audio device absent.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/panic.hpp"
#include "data/assets/assets.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/time.hpp"
#include "engine/ecs/query.hpp"
#include "player/freecam/freecam.hpp"
#include "player/walk/walk.hpp"
#include "base/loads.hpp"
#include "sound/footsteps/footsteps.hpp"
#include "support/files.hpp"
#include "support/sound_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using engine::audio::AudioPlayer;
using engine::audio::AudioSource;
using footsteps::Steps;

constexpr std::uint64_t FRAME_NS = 16'666'667;  // 60 frames a second

TEST(StepIndex, EachRunOfStepsPlaysEverySoundOnceStartingOneLater) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> sequence;
    };
    const Case cases[] = {
        {5, {0, 3, 1, 4, 2, 1, 4, 2, 0, 3, 2, 0, 3, 1, 4}},
        {3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 0}},
        {1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> got;
        for (std::uint64_t n = 0; n < c.sequence.size(); ++n) {
            got.push_back(footsteps::step_index(n, c.count));
        }
        EXPECT_EQ(got, c.sequence) << c.count;
    }
}

// The step system on a manual clock with the player, the audio store and sounds.
class Rhythm : public testing::Test {
protected:
    void SetUp() override {
        test_support::add_sound_test_plugins(app_, clock_);
        app_.insert_resource(Steps{});
        app_.add_systems(engine::Update, engine::system(&footsteps::step).run_if(&freecam::off));
        app_.update();  // the first frame, with delta 0
    }
    // Sets the movement, runs one frame 1/60 s after the last, and says whether it stepped.
    bool frame(std::optional<std::uint16_t> move_anim) {
        app_.world().resource_mut<walk::Player>().write().move_anim = move_anim;
        std::uint64_t before = steps().step_count;
        clock_->advance_ns(FRAME_NS);
        app_.update();
        return steps().step_count > before;
    }
    // Frames until the next step (1 when the next frame steps), at most `limit`.
    int frames_to_step(std::optional<std::uint16_t> move_anim, int limit = 100) {
        for (int i = 1; i <= limit; ++i) {
            if (frame(move_anim)) {
                return i;
            }
        }
        return -1;
    }
    const Steps& steps() { return app_.world().resource<Steps>(); }
    void give_sounds(int count) {
        pending::Cell<assets::Bytes> loaded = steps().loaded;  // shares the resource's store
        for (int i = 0; i < count; ++i) {
            loaded.push(test_support::one_frame_wav(static_cast<std::uint8_t>(i)));
        }
    }
    // The sounds of the step entities alive, oldest first.
    std::vector<engine::Handle<AudioSource>> playing() {
        std::vector<engine::Handle<AudioSource>> out;
        for (auto [e, player] : app_.world().query<AudioPlayer>()) {
            out.push_back(player.source);
        }
        return out;
    }

    std::shared_ptr<engine::ManualClock> clock_ = std::make_shared<engine::ManualClock>();
    engine::App app_;
};

TEST_F(Rhythm, FirstMovingFrameStepsAndTheNextFollowsAfterTheInterval) {
    give_sounds(5);
    EXPECT_TRUE(frame(walk::RUN_ANIM));
    EXPECT_EQ(frames_to_step(walk::RUN_ANIM), 23);  // 0.38 s
    int backwards = frames_to_step(walk::WALK_BACKWARDS_ANIM);
    EXPECT_EQ(backwards, 23);  // the running interval was still under way
    int next = frames_to_step(walk::WALK_BACKWARDS_ANIM);
    EXPECT_THAT(next, testing::AnyOf(33, 34));  // 0.55 s
}

TEST_F(Rhythm, StoppingAndStartingStepsAtOnce) {
    give_sounds(1);
    EXPECT_TRUE(frame(walk::RUN_ANIM));
    EXPECT_FALSE(frame(walk::RUN_ANIM));
    EXPECT_FALSE(frame(std::nullopt));
    EXPECT_TRUE(frame(walk::RUN_ANIM));
    EXPECT_EQ(steps().step_count, 2u);
}

TEST_F(Rhythm, StepsPlayTheSoundsInTheirOrderAtHalfVolume) {
    give_sounds(5);
    for (int step = 0; step < 6; ++step) {
        ASSERT_GT(frames_to_step(walk::RUN_ANIM), 0);
    }
    const auto& sounds = steps().sounds;
    ASSERT_EQ(sounds.size(), 5u);
    std::vector<std::size_t> played;
    for (auto [e, player, settings] : app_.world().query<AudioPlayer, engine::audio::PlaybackSettings>()) {
        EXPECT_FLOAT_EQ(settings.volume, 0.5f);
        EXPECT_EQ(settings.mode, engine::audio::PlaybackMode::Despawn);
        played.push_back(static_cast<std::size_t>(std::find(sounds.begin(), sounds.end(), player.source) -
                                                  sounds.begin()));
    }
    EXPECT_THAT(played, testing::UnorderedElementsAre(0, 3, 1, 4, 2, 1));
}

TEST_F(Rhythm, WithoutSoundsTheRhythmRunsButNothingPlays) {
    EXPECT_TRUE(!frame(walk::RUN_ANIM));
    EXPECT_EQ(steps().step_count, 0u);
    EXPECT_TRUE(playing().empty());
    give_sounds(1);
    EXPECT_EQ(frames_to_step(walk::RUN_ANIM), 23);  // joins the sequence at the next step
}

TEST_F(Rhythm, FreeCameraStopsTheTimerAndLeavesFetchedFilesWaiting) {
    app_.insert_resource(freecam::FreeCam{.active = true});
    give_sounds(2);
    for (int i = 0; i < 30; ++i) {
        EXPECT_FALSE(frame(walk::RUN_ANIM));
    }
    EXPECT_TRUE(steps().sounds.empty());
    EXPECT_FALSE(steps().loaded.empty());
    app_.world().resource_mut<freecam::FreeCam>().write().active = false;
    EXPECT_TRUE(frame(walk::RUN_ANIM));
    EXPECT_EQ(steps().sounds.size(), 2u);
}

// The plugin as the windowed game adds it: three of the five files in the data folder,
// no audio device; the missing two are reported and the others play.
TEST(FootstepsPlugin, FetchesWhatThereIsAndPlaysItWithoutAnAudioDevice) {
    test_support::TempDir dir;
    for (std::size_t i : {0u, 2u, 4u}) {
        test_support::write_whole(dir.path() / footsteps::SOUND_PATHS[i],
                                  test_support::one_frame_wav(static_cast<std::uint8_t>(i)));
    }
    assets::set_asset_root(dir.path().string());
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);  // the device can't open: silent output

    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::audio::AudioPlugin{});
    app.insert_resource(walk::Player{});  // standing while the sounds arrive: no step yet
    std::uint64_t done_before = loading::LOADS_DONE.load();
    testing::internal::CaptureStderr();
    app.add_plugins(footsteps::FootstepsPlugin{});
    app.update();  // starts the thread
    for (int i = 0; i < 500 && loading::LOADS_DONE.load() == done_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app.update();  // takes the sounds
    // The first moving frame steps at once.
    app.world().resource_mut<walk::Player>().write().move_anim = walk::RUN_ANIM;
    app.update();
    std::string printed = testing::internal::GetCapturedStderr();
    // Its loader may still be on its way out: nothing may read the environment as it changes.
    ASSERT_TRUE(panic::join_threads(std::chrono::seconds(10)));
    ::unsetenv("SDL_AUDIODRIVER");

    EXPECT_EQ(app.world().resource<Steps>().sounds.size(), 3u);
    EXPECT_EQ(app.world().resource<Steps>().step_count, 1u);
    EXPECT_EQ(app.world().query<AudioPlayer>().count(), 1u);
    EXPECT_THAT(printed,
                testing::HasSubstr("[footsteps] sound/character/footsteps/mfootmediumlargegrassb.wav: "));
    EXPECT_THAT(printed,
                testing::HasSubstr("[footsteps] sound/character/footsteps/mfootmediumlargegrassd.wav: "));
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("grassa.wav: ")));
}

}  // namespace
