// The ambience in the frame loop: the area under the player picks the looping sound,
// fetched from a data folder built in the test, on a manual clock and without an
// audio device.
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
#include "player/walk/walk.hpp"
#include "base/loads.hpp"
#include "sound/ambience/ambience.hpp"
#include "support/files.hpp"
#include "support/sound_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"
#include "world/ground/ground.hpp"

namespace {

namespace fs = std::filesystem;
using ambience::Ambience;
using ambience::AmbienceTables;
using engine::audio::AudioPlayer;
using engine::audio::PlaybackSettings;

constexpr float CHUNK = 33.333332f;  // 8 cells of 4.1666665

// One data folder for the whole program, the fetcher's root from start to end.
class DataFolder : public testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<test_support::TempDir>();
        assets::set_asset_root(dir_->path().string());
        for (auto [name, sample] : {std::pair{"forest.wav", 1}, std::pair{"lake.wav", 2}}) {
            fs::path file = dir_->path() / "sound" / name;
            test_support::write_whole(file, test_support::one_frame_wav(static_cast<std::uint8_t>(sample)));
        }
    }

private:
    std::unique_ptr<test_support::TempDir> dir_;
};
const auto* const data_folder = testing::AddGlobalTestEnvironment(new DataFolder);

// Three chunks side by side along x: areas 10, 11 and 12, with the chunk at origin
// x = 0 first. Areas 10 and 11 share a sound through their parent; 12 is unknown.
class AmbiencePlayback : public testing::Test {
protected:
    void SetUp() override {
        test_support::add_sound_test_plugins(app_, clock_);
        terrain::Ground ground;
        for (std::uint32_t i = 0; i < 3; ++i) {
            terrain::GroundChunk chunk;
            chunk.origin_x = -CHUNK * static_cast<float>(i);
            chunk.origin_z = 0.0f;
            chunk.area_id = 10 + i;
            ground.chunks.push_back(chunk);
        }
        app_.insert_resource(ground);
        app_.insert_resource(Ambience{});
        app_.add_systems(engine::Update, &ambience::update);

        tables_.areas = {{1, {0, 5}}, {10, {1, 0}}, {11, {1, 0}}, {13, {0, 6}}};
        tables_.ambiences = {{5, 50}, {6, 60}};
        tables_.sound_paths = {{50, "sound/forest.wav"}, {60, "sound/lake.wav"}};
    }
    // Puts the player in the middle of chunk `i` (or anywhere), then runs frames 1 s apart.
    void stand_in_chunk(float i) {
        auto player = app_.world().resource_mut<walk::Player>();
        player.write().x = -CHUNK * i - CHUNK / 2;
        player.write().z = -CHUNK / 2;
    }
    void second() {
        clock_->advance_ns(1'000'000'000);
        app_.update();
    }
    // Waits for the sound thread's result, then installs it in a frame.
    void arrive() {
        for (int i = 0; i < 500 && ambience().fetched.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        app_.update();
    }
    const Ambience& ambience() { return app_.world().resource<Ambience>(); }
    void give_tables() {
        pending::Cell<AmbienceTables> cell = ambience().tables;
        cell.put(tables_);
    }
    std::vector<std::pair<engine::Entity, PlaybackSettings>> players() {
        std::vector<std::pair<engine::Entity, PlaybackSettings>> out;
        for (auto [e, player, settings] : app_.world().query<AudioPlayer, PlaybackSettings>()) {
            out.emplace_back(e, settings);
        }
        return out;
    }

    std::shared_ptr<engine::ManualClock> clock_ = std::make_shared<engine::ManualClock>();
    engine::App app_;
    AmbienceTables tables_;
};

TEST_F(AmbiencePlayback, AreaSoundLoopsAtItsVolumeOnceFetched) {
    give_tables();
    stand_in_chunk(0);
    app_.update();
    EXPECT_EQ(ambience().current_area, 10u);
    EXPECT_EQ(ambience().current_sound, "sound/forest.wav");
    EXPECT_TRUE(players().empty());  // silent until the bytes arrive
    arrive();
    auto playing = players();
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(ambience().playing, playing[0].first);
    EXPECT_EQ(playing[0].second.mode, engine::audio::PlaybackMode::Loop);
    EXPECT_FLOAT_EQ(playing[0].second.volume, 0.4f);
}

TEST_F(AmbiencePlayback, SameSoundAcrossAreasIsNeitherFetchedAgainNorRestarted) {
    give_tables();
    stand_in_chunk(0);
    app_.update();
    arrive();
    engine::Entity first = *ambience().playing;
    stand_in_chunk(1);
    second();
    EXPECT_EQ(ambience().current_area, 11u);
    EXPECT_TRUE(ambience().fetched.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app_.update();
    EXPECT_EQ(ambience().playing, first);
    EXPECT_EQ(players().size(), 1u);
}

TEST_F(AmbiencePlayback, UnknownAreaSilencesAtOnceAndOffTheTerrainKeepsTheSound) {
    give_tables();
    stand_in_chunk(0);
    app_.update();
    arrive();
    stand_in_chunk(7);  // beyond every chunk
    second();
    EXPECT_EQ(ambience().current_area, 10u);
    EXPECT_EQ(players().size(), 1u);
    stand_in_chunk(2);  // area 12: not in the table
    second();
    EXPECT_EQ(ambience().current_area, 12u);
    EXPECT_EQ(ambience().current_sound, std::nullopt);
    EXPECT_FALSE(ambience().playing);
    EXPECT_TRUE(players().empty());
}

TEST_F(AmbiencePlayback, LooksOnlyOnceASecondAndWaitsForTheTables) {
    stand_in_chunk(0);
    app_.update();
    EXPECT_EQ(ambience().current_area, std::nullopt);  // no tables yet: not recorded
    give_tables();
    clock_->advance_ns(999'000'000);
    app_.update();
    EXPECT_EQ(ambience().current_area, std::nullopt);  // not a second yet
    clock_->advance_ns(1'000'000);
    app_.update();
    EXPECT_EQ(ambience().current_area, 10u);
}

TEST_F(AmbiencePlayback, ASoundFetchedForAnAreaLeftIsDropped) {
    give_tables();
    stand_in_chunk(0);
    app_.update();
    pending::Cell<ambience::FetchedSound> fetched = ambience().fetched;
    for (int i = 0; i < 500 && fetched.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stand_in_chunk(2);  // silence wanted before the forest sound is installed
    second();
    EXPECT_TRUE(players().empty());
    EXPECT_TRUE(fetched.empty());
}

// The plugin as the windowed game adds it, with its tables missing from the data folder
// and no audio device at all: it plays on, unheard.
TEST(AmbiencePlugin, ReadsItsTablesAndPlaysWithoutAnAudioDevice) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::audio::AudioPlugin{});
    app.insert_resource(walk::Player{});
    app.insert_resource(terrain::Ground{});
    std::uint64_t done = loading::LOADS_DONE.load();
    testing::internal::CaptureStderr();
    app.add_plugins(ambience::AmbiencePlugin{});
    app.update();
    for (int i = 0; i < 500 && loading::LOADS_DONE.load() == done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app.update();
    std::string printed = testing::internal::GetCapturedStderr();
    // Its loader may still be on its way out: nothing may read the environment as it changes.
    ASSERT_TRUE(panic::join_threads(std::chrono::seconds(10)));
    ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_THAT(printed, testing::HasSubstr("[ambience] can't read tables: dbfilesclient/areatable.dbc: "));
    EXPECT_FALSE(app.world().resource<Ambience>().current_area);
}

}  // namespace
