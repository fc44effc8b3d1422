#include "engine/audio/sound.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <SDL.h>

namespace engine::audio {

namespace {

constexpr std::size_t RIFF_HEADER = 12;  // "RIFF", the size of what follows, "WAVE"
constexpr std::size_t CHUNK_HEADER = 8;  // the chunk's tag and the size of its body

std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> clamp_wav_chunks(std::span<const std::uint8_t> bytes) {
    // SDL also reads a file that lacks the RIFF header and begins with "WAVE" and its
    // first chunk; its chunk sizes need the same cut.
    bool riff = bytes.size() >= RIFF_HEADER && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
                std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
    bool bare = bytes.size() >= 4 && std::memcmp(bytes.data(), "WAVE", 4) == 0;
    if (!riff && !bare) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> fixed;
    auto clamp = [&](std::size_t size_at, std::size_t present) {
        if (get_u32(bytes, size_at) > present) {
            if (!fixed) {
                fixed.emplace(bytes.begin(), bytes.end());
            }
            put_u32(*fixed, size_at, static_cast<std::uint32_t>(std::min<std::size_t>(present, UINT32_MAX)));
        }
    };
    if (riff) {
        clamp(4, bytes.size() - 8);
    }
    std::size_t at = riff ? RIFF_HEADER : 4;
    while (bytes.size() - at >= CHUNK_HEADER) {
        std::size_t present = bytes.size() - at - CHUNK_HEADER;
        std::size_t declared = get_u32(bytes, at + 4);
        if (declared > present) {
            clamp(at + 4, present);
            break;  // it now reaches the end of the file
        }
        at += CHUNK_HEADER + declared + (declared & 1);  // bodies are padded to even sizes
        if (at > bytes.size()) {
            break;
        }
    }
    return fixed;
}

tl::expected<Sound, std::string> decode_wav(std::span<const std::uint8_t> bytes, int rate) {
    if (bytes.empty()) {
        return tl::unexpected(std::string("empty sound file"));
    }
    if (rate <= 0) {
        return tl::unexpected(std::string("bad output rate"));
    }
    // The WAV loader allocates each chunk it reads at its declared size before reading
    // it, so a damaged 44-byte file could ask for 4 GiB; it gets the sizes the file can
    // hold instead.
    std::optional<std::vector<std::uint8_t>> clamped = clamp_wav_chunks(bytes);
    if (clamped) {
        bytes = *clamped;
    }
    SDL_RWops* rw =
        SDL_RWFromConstMem(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)));
    if (!rw) {
        return tl::unexpected(std::string(SDL_GetError()));
    }
    SDL_AudioSpec wav_format{};
    Uint8* raw = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &wav_format, &raw, &length)) {
        return tl::unexpected(std::string(SDL_GetError()));
    }
    std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> owned(raw, &SDL_FreeWAV);

    SDL_AudioCVT cvt;
    int built = SDL_BuildAudioCVT(&cvt, wav_format.format, wav_format.channels, wav_format.freq, AUDIO_F32SYS,
                                  MIXER_CHANNELS, rate);
    if (built < 0) {
        return tl::unexpected(std::string(SDL_GetError()));
    }
    Sound sound;
    sound.rate = rate;
    if (length == 0) {
        return sound;  // no samples: plays as silence
    }
    // SDL converts in place in a buffer len_mult times the input: for a file claiming a
    // very low sample rate, thousands of times its size. Past 256 MiB (over ten minutes
    // at the output rate) the sound is refused rather than allocated.
    constexpr std::size_t MAX_CONVERT_BYTES = std::size_t{256} << 20;
    const std::size_t mult = static_cast<std::size_t>(std::max(1, cvt.len_mult));
    if (length > MAX_CONVERT_BYTES / mult) {
        return tl::unexpected(std::string("sound too long"));
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) * mult);
    std::memcpy(buffer.data(), raw, length);
    cvt.buf = buffer.data();
    cvt.len = static_cast<int>(length);
    if (built > 0 && SDL_ConvertAudio(&cvt) != 0) {
        return tl::unexpected(std::string(SDL_GetError()));
    }
    std::size_t bytes_out = built > 0 ? static_cast<std::size_t>(cvt.len_cvt) : length;
    std::size_t frames = bytes_out / sizeof(float) / MIXER_CHANNELS;
    sound.samples.resize(frames * MIXER_CHANNELS);
    // A few samples at a high rate may come out as no whole frame, and an empty vector
    // may have no storage to copy into.
    if (!sound.samples.empty()) {
        std::memcpy(sound.samples.data(), buffer.data(), sound.samples.size() * sizeof(float));
    }
    return sound;
}

}  // namespace engine::audio
