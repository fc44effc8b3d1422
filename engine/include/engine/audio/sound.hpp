// Sounds ready for the mixer: WAV bytes in memory decoded and converted to the
// mixer's format (32-bit float, stereo, interleaved) at the output's sample rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine::audio {

inline constexpr int MIXER_CHANNELS = 2;

struct Sound {
    std::vector<float> samples;  // interleaved left, right
    int rate = 0;  // frames per second

    std::size_t frames() const { return samples.size() / MIXER_CHANNELS; }
};

// Decodes a WAV file (PCM, float, or the ADPCM kinds SDL reads) and resamples it to
// `rate`. A damaged or unsupported file gives the reason as text.
tl::expected<Sound, std::string> decode_wav(std::span<const std::uint8_t> bytes, int rate);

}  // namespace engine::audio
