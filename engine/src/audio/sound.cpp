#include "engine/audio/sound.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <SDL.h>

namespace engine::audio {

tl::expected<Sound, std::string> decode_wav(std::span<const std::uint8_t> bytes, int rate) {
    if (bytes.empty()) {
        return tl::unexpected(std::string("empty sound file"));
    }
    if (rate <= 0) {
        return tl::unexpected(std::string("bad output rate"));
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
    // SDL converts in place in a buffer len_mult times the input.
    const std::size_t mult = static_cast<std::size_t>(std::max(1, cvt.len_mult));
    if (length > static_cast<std::size_t>(INT32_MAX) / mult) {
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
    std::memcpy(sound.samples.data(), buffer.data(), sound.samples.size() * sizeof(float));
    return sound;
}

}  // namespace engine::audio
