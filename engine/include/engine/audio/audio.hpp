// Audio playback in the world. A sound is an `AudioSource` asset holding WAV
// bytes; an entity with `AudioPlayer` and `PlaybackSettings` plays it:
//
//   Handle<AudioSource> h = world.resource_mut<Assets<AudioSource>>().write().add(AudioSource{bytes});
//   cmd.spawn(AudioPlayer{h}, PlaybackSettings::LOOP.with_volume(0.4f));
//
// Playback starts in the PostUpdate after the entity appears, stops when it is
// despawned, and a `Despawn` entity is despawned when its sound has ended. Sounds
// are decoded to the output's format once, on first play. Without an audio device
// everything runs the same, unheard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/audio/device.hpp"
#include "engine/audio/mixer.hpp"
#include "engine/audio/sound.hpp"

namespace engine::audio {

// Asset: a sound file's bytes as handed over (WAV).
struct AudioSource {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;

    AudioSource() = default;
    explicit AudioSource(std::vector<std::uint8_t> wav)
        : bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(wav))) {}
};

enum class PlaybackMode : std::uint8_t {
    Once,  // play to the end, keep the entity
    Loop,  // start again at the end, forever
    Despawn,  // play to the end, then despawn the entity
};

struct PlaybackSettings {
    PlaybackMode mode = PlaybackMode::Once;
    float volume = 1.0f;  // linear gain

    static const PlaybackSettings LOOP;
    static const PlaybackSettings DESPAWN;

    PlaybackSettings with_volume(float v) const { return {mode, v}; }
};

// Plays `source` with the entity's PlaybackSettings (defaults when it has none).
struct AudioPlayer {
    Handle<AudioSource> source;
};

// Added when playback started; `finished` once a non-looping sound ended.
struct AudioSink {
    VoiceId voice = 0;
    bool finished = false;
};

// Resource: the mixer and the output device, and what plays for whom.
struct AudioOutput {
    std::shared_ptr<Mixer> mixer;
    std::shared_ptr<AudioDevice> device;  // null: mix without output (tests)
    int rate = DEFAULT_RATE;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Sound>> decoded;  // by source asset id
    std::unordered_map<Entity, VoiceId> playing;
};

namespace audio {

// PostUpdate: starts the players that have no sink yet.
void start_playback(World& world);
// PostUpdate: marks ended sounds, despawns ended `Despawn` entities, and stops the
// voices of entities that are gone or lost their player.
void update_playback(World& world);

}  // namespace audio

class AudioPlugin : public Plugin {
public:
    std::string name() const override { return "engine::audio::AudioPlugin"; }
    void build(App& app) override;

    // Off: no device is opened (the mixer runs unheard). For tests.
    bool open_device = true;
};

}  // namespace engine::audio
