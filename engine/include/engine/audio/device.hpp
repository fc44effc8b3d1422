// The audio output: an SDL2 device whose thread pulls from a `Mixer`. When no
// device can be opened (as on machines without sound cards) the output is silent:
// one line on standard error says so, and the mixer keeps working unheard.
#pragma once

#include <memory>
#include <string>

#include "engine/audio/mixer.hpp"

namespace engine::audio {

inline constexpr int DEFAULT_RATE = 48'000;

class AudioDevice {
public:
    // Opens the default output, or the silent stand-in when there is none.
    explicit AudioDevice(std::shared_ptr<Mixer> mixer);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    bool open() const { return device_ != 0; }
    int rate() const { return rate_; }  // what sounds must be converted to
    Mixer& mixer() { return *mixer_; }

private:
    std::shared_ptr<Mixer> mixer_;
    unsigned device_ = 0;
    int rate_ = DEFAULT_RATE;
    bool subsystem_ = false;
};

}  // namespace engine::audio
