// The mixer: voices playing shared sounds, looped or once, each with a linear
// volume, summed into the output buffer. The audio device's thread calls `mix`;
// the game's systems start, stop and poll voices from the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/audio/sound.hpp"

namespace engine::audio {

using VoiceId = std::uint64_t;

class Mixer {
public:
    // Starts a voice; it begins with the next `mix`.
    VoiceId play(std::shared_ptr<const Sound> sound, bool looped, float volume);
    // Ends a voice at once; unknown ids are ignored.
    void stop(VoiceId id);
    void set_volume(VoiceId id, float volume);
    // True once a voice played to its end (never for looped ones) or was stopped.
    bool finished(VoiceId id) const;
    std::size_t voice_count() const;

    // Fills `frames` stereo frames at `out`: the sum of all voices, clamped to [-1, 1].
    void mix(float* out, std::size_t frames);

private:
    struct Voice {
        std::shared_ptr<const Sound> sound;
        std::size_t position = 0;  // next frame
        bool looped = false;
        float volume = 1.0f;
    };
    mutable std::mutex mutex_;
    std::unordered_map<VoiceId, Voice> voices_;
    VoiceId next_ = 1;
};

}  // namespace engine::audio
