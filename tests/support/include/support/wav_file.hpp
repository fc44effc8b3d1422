// WAV files built in tests: the canonical 44-byte PCM header ("RIFF", a 16-byte
// "fmt " chunk, "data") followed by the samples' bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace test_support {

// The "fmt " chunk's fields. The byte rate and block align follow from the others
// unless a test sets wrong ones on purpose.
struct WavFormat {
    std::uint16_t format = 1;  // 1: PCM
    std::uint16_t channels = 1;
    std::uint32_t rate = 44'100;  // frames per second
    std::uint16_t bits = 16;  // per sample
    std::optional<std::uint32_t> byte_rate{};  // rate * block align unless set
    std::optional<std::uint16_t> block_align{};  // channels * bits / 8 unless set
};

inline std::vector<std::uint8_t> wav_file(const WavFormat& format, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    auto tag = [&bytes](std::string_view name) {
        for (char c : name) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
    };
    const auto block_align =
        format.block_align.value_or(static_cast<std::uint16_t>(format.channels * format.bits / 8));
    const auto data_size = static_cast<std::uint32_t>(data.size());
    tag("RIFF");
    put(36 + data_size, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format.format, 2);
    put(format.channels, 2);
    put(format.rate, 4);
    put(format.byte_rate.value_or(format.rate * block_align), 4);
    put(block_align, 2);
    put(format.bits, 2);
    tag("data");
    put(data_size, 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// 16-bit samples as the little-endian bytes of a "data" chunk.
inline std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (std::int16_t sample : samples) {
        bytes.push_back(static_cast<std::uint8_t>(sample));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    }
    return bytes;
}

// The smallest WAV file the audio playback takes: 16-bit mono PCM at 44,100 Hz with
// one frame, whose value tells files apart.
inline std::vector<std::uint8_t> one_frame_wav(std::uint8_t sample) { return wav_file({}, {sample, 0}); }

}  // namespace test_support
