// Sounds ready for the mixer: WAV bytes in memory decoded and converted to the
// mixer's format (32-bit float, stereo, interleaved) at the output's sample rate.
#pragma once

#include <cstdint>
#include <optional>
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
// `rate`. A damaged or unsupported file gives the reason as text. A chunk that declares
// more bytes than the file holds is read as far as the file goes, so a sound never
// takes more memory for its samples than its file has bytes.
tl::expected<Sound, std::string> decode_wav(std::span<const std::uint8_t> bytes, int rate);

// A copy of a WAV file whose RIFF and chunk sizes that reach past the file's end are
// cut to the bytes present; none when every size fits (or the file is no RIFF WAVE, nor
// the form without the RIFF header, beginning with "WAVE", that SDL reads too).
std::optional<std::vector<std::uint8_t>> clamp_wav_chunks(std::span<const std::uint8_t> bytes);

}  // namespace engine::audio
