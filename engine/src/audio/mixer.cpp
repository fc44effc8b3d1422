/*
 * Sums the playing voices into one interleaved float buffer, under a mutex because the audio
 * callback calls mix while other code starts, stops and queries voices. A voice is in the map only
 * while it plays: play adds it, and stop or reaching the end in mix erases it. So finished is
 * simply a failed lookup, and also true for an id that was stopped.
 */
#include "engine/audio/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace engine::audio {

namespace {

// NaN and infinity become 0, as one such factor would spoil the whole mix; negative volumes are
// silenced too.
float sane_volume(float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; }

}  // namespace

VoiceId Mixer::play(std::shared_ptr<const Sound> sound, bool looped, float volume) {
    std::lock_guard lock(mutex_);
    VoiceId id = next_++;
    if (sound && sound->frames() > 0) {
        voices_.emplace(id, Voice{std::move(sound), 0, looped, sane_volume(volume)});
    }
    return id;  // an empty sound is finished from the start
}

void Mixer::stop(VoiceId id) {
    std::lock_guard lock(mutex_);
    voices_.erase(id);
}

void Mixer::set_volume(VoiceId id, float volume) {
    std::lock_guard lock(mutex_);
    if (auto it = voices_.find(id); it != voices_.end()) {
        it->second.volume = sane_volume(volume);
    }
}

bool Mixer::finished(VoiceId id) const {
    std::lock_guard lock(mutex_);
    return !voices_.contains(id);
}

std::size_t Mixer::voice_count() const {
    std::lock_guard lock(mutex_);
    return voices_.size();
}

void Mixer::mix(float* out, std::size_t frames) {
    std::fill(out, out + frames * MIXER_CHANNELS, 0.0f);
    std::lock_guard lock(mutex_);
    for (auto it = voices_.begin(); it != voices_.end();) {
        Voice& v = it->second;
        const std::vector<float>& s = v.sound->samples;
        const std::size_t length = v.sound->frames();
        std::size_t written = 0;
        // A looped sound of 300 frames at position 200, asked for 512, is read in passes of 100,
        // 300 and 112 and stops at position 112. play stores no sound without frames; a looped
        // empty one would spin here forever.
        while (written < frames) {
            std::size_t n = std::min(frames - written, length - v.position);
            const float* src = &s[v.position * MIXER_CHANNELS];
            float* dst = out + written * MIXER_CHANNELS;
            for (std::size_t k = 0; k < n * MIXER_CHANNELS; ++k) {
                dst[k] += src[k] * v.volume;
            }
            written += n;
            v.position += n;
            if (v.position < length) {
                continue;
            }
            if (!v.looped) {
                break;
            }
            v.position = 0;
        }
        it = v.position >= length && !v.looped ? voices_.erase(it) : std::next(it);
    }
    // Clamped after summing, so two voices at 0.8 give 1.0 and not 1.6.
    for (std::size_t k = 0; k < frames * MIXER_CHANNELS; ++k) {
        out[k] = std::clamp(out[k], -1.0f, 1.0f);
    }
}

}  // namespace engine::audio
