// Playback entities: looped or once, despawned at the end, stopped when despawned.
#include <gtest/gtest.h>

#include "engine/audio/audio.hpp"
#include "engine/ecs/commands.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace engine;
using namespace engine::audio;

// 16-bit mono PCM at the mixer's rate, so frames map one to one.
std::vector<std::uint8_t> wav(std::size_t frames) {
    // A sample of 8192 out of 32768 decodes to a level of 0.25, the base for the volume checks
    // below.
    return test_support::wav_file({.rate = DEFAULT_RATE},
                                  test_support::pcm16(std::vector<std::int16_t>(frames, 8192)));
}

// Playback without a sound device. An update starts voices and reacts to ended ones, while pull()
// moves the mixer forward, so the tests alternate the two: update to start, pull past the end,
// update again to see the result.
class AudioPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        AudioPlugin plugin;
        // With no device opened, nothing but pull() consumes frames, which keeps the frame counts
        // in the tests exact.
        plugin.open_device = false;
        app.add_plugins(plugin);
    }
    Handle<AudioSource> add(std::vector<std::uint8_t> bytes) {
        return app.world().resource_mut<Assets<AudioSource>>().write().add(AudioSource{std::move(bytes)});
    }
    Mixer& mixer() { return *app.world().resource<AudioOutput>().mixer; }
    // What the device thread would pull.
    std::vector<float> pull(std::size_t frames) {
        // Samples are interleaved by channel, so index 0 is the first channel of the first frame.
        std::vector<float> out(frames * MIXER_CHANNELS);
        mixer().mix(out.data(), frames);
        return out;
    }
    App app;
};

TEST_F(AudioPlayback, OnceEntityIsDespawnedWhenItsSoundEnds) {
    Entity e = app.world().spawn(AudioPlayer{add(wav(1000))}, PlaybackSettings::DESPAWN.with_volume(0.5f));
    app.update();
    ASSERT_TRUE(app.world().has<AudioSink>(e));
    EXPECT_NEAR(pull(10)[0], 0.125f, 0.01f);  // 0.25 at half volume
    app.update();
    EXPECT_TRUE(app.world().is_alive(e));
    // 10 of the 1000 frames are already played, so 2000 more run well past the end. The entity
    // goes at the next update, not during the mix.
    pull(2000);
    app.update();
    EXPECT_FALSE(app.world().is_alive(e));
}

TEST_F(AudioPlayback, LoopedSoundPlaysUntilItsEntityIsDespawned) {
    Entity e = app.world().spawn(AudioPlayer{add(wav(100))}, PlaybackSettings::LOOP.with_volume(0.4f));
    app.update();
    // Ten full turns of the 100-frame sound; a voice that did not loop would have ended here.
    pull(1000);
    app.update();
    EXPECT_TRUE(app.world().is_alive(e));
    // 0.25 at volume 0.4 gives 0.1.
    EXPECT_NEAR(pull(1)[0], 0.1f, 0.01f);
    app.world().despawn(e);
    app.update();
    // Checked before the next pull, so the voice must be gone after the update itself, without
    // another mix.
    EXPECT_EQ(mixer().voice_count(), 0u);
    EXPECT_FLOAT_EQ(pull(1)[0], 0.0f);
}

TEST_F(AudioPlayback, OnceWithoutDespawnKeepsTheEntityAndMarksTheSink) {
    // No PlaybackSettings are given: the sound plays once and the entity stays, with the end
    // recorded in its sink.
    Entity e = app.world().spawn(AudioPlayer{add(wav(10))});
    app.update();
    pull(100);
    app.update();
    ASSERT_TRUE(app.world().is_alive(e));
    EXPECT_TRUE(app.world().get<AudioSink>(e)->finished);
}

TEST_F(AudioPlayback, DecodedSoundIsDroppedWithItsAsset) {
    // A game that keeps changing sounds must not keep every decoded one.
    Entity e = app.world().spawn(AudioPlayer{add(wav(10))}, PlaybackSettings::DESPAWN);
    // This handle outlives its entity, so its asset must stay decoded, while the first sound's
    // handle is held by its entity alone.
    Handle<AudioSource> kept = add(wav(10));
    app.world().spawn(AudioPlayer{kept}, PlaybackSettings::DESPAWN);
    app.update();
    EXPECT_EQ(app.world().resource<AudioOutput>().decoded.size(), 2u);
    pull(100);
    app.update();  // both ended: despawned, the first asset loses its last handle
    app.update();
    EXPECT_FALSE(app.world().is_alive(e));
    const AudioOutput& output = app.world().resource<AudioOutput>();
    ASSERT_EQ(output.decoded.size(), 1u);
    // The decoded sounds are keyed by asset index, so the one left can be matched to the kept
    // handle.
    EXPECT_EQ(output.decoded.begin()->first, kept.id().index);
}

TEST_F(AudioPlayback, UndecodableSoundIsSilentAndStillEnds) {
    ::testing::internal::CaptureStderr();
    // Both entities share this one asset, so a failure remembered per asset prints one line, while
    // one reported per play would print two.
    Handle<AudioSource> junk = add({'n', 'o', 't', ' ', 'w', 'a', 'v'});
    Entity a = app.world().spawn(AudioPlayer{junk}, PlaybackSettings::DESPAWN);
    Entity b = app.world().spawn(AudioPlayer{junk}, PlaybackSettings::DESPAWN);
    app.update();
    app.update();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app.world().is_alive(a));
    EXPECT_FALSE(app.world().is_alive(b));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;  // once per sound, not per play
}

}  // namespace
