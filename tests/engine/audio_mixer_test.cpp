// WAV decoding to the mixer's format (damaged chunk sizes included), the mixer's voices,
// and the silent output.
#include <algorithm>
#include <cstring>
#include <memory>

#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/audio/device.hpp"
#include "engine/audio/mixer.hpp"
#include "engine/audio/sound.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace engine::audio;

// A canonical 16-bit PCM WAV file.
std::vector<std::uint8_t> wav16(int channels, int rate, const std::vector<std::int16_t>& samples) {
    return test_support::wav_file(
        {.channels = static_cast<std::uint16_t>(channels), .rate = static_cast<std::uint32_t>(rate)},
        test_support::pcm16(samples));
}

std::shared_ptr<const Sound> constant(std::size_t frames, float value) {
    auto s = std::make_shared<Sound>();
    s->rate = 48'000;
    s->samples.assign(frames * MIXER_CHANNELS, value);
    return s;
}

TEST(AudioDecode, ConvertsMonoPcmToStereoFloatAtTheOutputRate) {
    std::vector<std::int16_t> samples(22'050, 16'384);  // one second at half scale
    auto sound = decode_wav(wav16(1, 22'050, samples), 48'000);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->rate, 48'000);
    EXPECT_NEAR(static_cast<double>(sound->frames()), 48'000.0, 200.0);
    // Away from the resampler's edges both channels carry the level.
    std::size_t mid = sound->frames() / 2 * MIXER_CHANNELS;
    EXPECT_NEAR(sound->samples[mid], 0.5f, 0.01f);
    EXPECT_NEAR(sound->samples[mid + 1], 0.5f, 0.01f);
}

// Four samples at 317,520 Hz are less than one frame at 48 kHz.
TEST(AudioDecode, TooFewSamplesForOneOutputFrameGiveASilentSound) {
    auto sound = decode_wav(wav16(1, 317'520, {1, 2, 3, 4}), 48'000);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->frames(), 0u);
}

// 100,000 samples at 100 Hz are over sixteen minutes: at 48 kHz, stereo floats, a
// conversion buffer of about 370 MiB, which a few hundred kilobytes must not ask for.
TEST(AudioDecode, RefusesASoundThatWouldConvertToHundredsOfMegabytes) {
    auto sound = decode_wav(wav16(1, 100, std::vector<std::int16_t>(100'000, 0)), 48'000);
    ASSERT_FALSE(sound);
    EXPECT_EQ(sound.error(), "sound too long");
}

TEST(AudioDecode, RejectsDamagedFiles) {
    std::vector<std::uint8_t> good = wav16(2, 44'100, std::vector<std::int16_t>(64, 0));
    std::vector<std::uint8_t> not_riff = good;
    std::memcpy(not_riff.data(), "RIFX", 4);
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 30);
    std::vector<std::uint8_t> zero_channels = good;
    zero_channels[22] = 0;
    for (const auto& bytes : {not_riff, truncated, zero_channels, std::vector<std::uint8_t>{}}) {
        EXPECT_FALSE(decode_wav(bytes, 48'000));
    }
}

// The bytes of `wav` with the little-endian u32 at `at` set to `value`.
std::vector<std::uint8_t> with_u32(std::vector<std::uint8_t> wav, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        wav[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return wav;
}

// The file without its RIFF header: "WAVE" and the chunks.
std::vector<std::uint8_t> bare_wave(const std::vector<std::uint8_t>& wav) {
    return std::vector<std::uint8_t>(wav.begin() + 8, wav.end());
}

TEST(ClampWavChunks, CutsSizesThatReachPastTheEndOfTheFile) {
    const std::vector<std::uint8_t> good = wav16(1, 22'050, {1, 2});  // 48 bytes, data at 36
    // A padded odd-sized chunk before the data: "LIST", 3 bytes and a pad byte.
    std::vector<std::uint8_t> listed(good.begin(), good.begin() + 36);
    const std::uint8_t list_chunk[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    listed.insert(listed.end(), std::begin(list_chunk), std::end(list_chunk));
    listed.insert(listed.end(), good.begin() + 36, good.end());
    listed = with_u32(listed, 4, static_cast<std::uint32_t>(listed.size() - 8));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wav;
        std::vector<std::uint8_t> clamped;  // empty: nothing to cut
    };
    const Case cases[] = {
        {"whole", good, {}},
        {"padded chunk", listed, {}},
        {"data of 4 GiB", with_u32(good, 40, 0xFFFF'FFF0u), with_u32(good, 40, 4)},
        {"data one byte long", with_u32(good, 40, 5), with_u32(good, 40, 4)},
        {"data after a padded chunk", with_u32(listed, 52, 0xFFFF'FFFFu), listed},
        {"format chunk", with_u32(good, 16, 0x8000'0000u), with_u32(good, 16, 28)},
        {"riff size", with_u32(good, 4, 0xFFFF'FFFFu), good},
        {"no riff", with_u32(with_u32(good, 0, 0x5846'4952u), 40, 0xFFFF'FFF0u), {}},  // "RIFX"
        {"bare wave", bare_wave(with_u32(good, 40, 0xFFFF'FFF0u)), bare_wave(with_u32(good, 40, 4))},
    };
    for (const Case& c : cases) {
        auto clamped = clamp_wav_chunks(c.wav);
        EXPECT_EQ(clamped.has_value(), !c.clamped.empty()) << c.name;
        if (clamped && !c.clamped.empty()) {
            EXPECT_EQ(*clamped, c.clamped) << c.name;
        }
    }
}

// SDL's allocator, wrapped to remember the largest block asked for.
struct LargestSdlAllocation {
    LargestSdlAllocation() {
        SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
        largest = 0;
        SDL_SetMemoryFunctions(
            [](std::size_t size) {
                note(size);
                return malloc_(size);
            },
            [](std::size_t n, std::size_t size) {
                note(n * size);
                return calloc_(n, size);
            },
            [](void* old, std::size_t size) {
                note(size);
                return realloc_(old, size);
            },
            free_);
    }
    ~LargestSdlAllocation() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }
    static void note(std::size_t size) { largest = std::max(largest, size); }

    static inline SDL_malloc_func malloc_;
    static inline SDL_calloc_func calloc_;
    static inline SDL_realloc_func realloc_;
    static inline SDL_free_func free_;
    static inline std::size_t largest = 0;
};

TEST(AudioDecode, DataDeclaredPastTheEndTakesNoMoreThanTheFile) {
    std::vector<std::uint8_t> wav = with_u32(wav16(1, 48'000, {16'384, 16'384}), 40, 0xFFFF'FFF0u);
    for (const auto& bytes : {wav, bare_wave(wav)}) {
        LargestSdlAllocation sdl;
        auto sound = decode_wav(bytes, 48'000);
        ASSERT_TRUE(sound) << sound.error();
        EXPECT_EQ(sound->frames(), 2u);
        EXPECT_NEAR(sound->samples[0], 0.5f, 0.01f);
        EXPECT_LE(LargestSdlAllocation::largest, bytes.size() + 4096);
    }
}

TEST(AudioMixer, OnceVoiceEndsAndLoopedVoiceWraps) {
    Mixer mixer;
    VoiceId once = mixer.play(constant(100, 0.25f), false, 1.0f);
    VoiceId loop = mixer.play(constant(30, 0.5f), true, 0.4f);
    std::vector<float> out(64 * MIXER_CHANNELS);
    mixer.mix(out.data(), 64);
    EXPECT_FLOAT_EQ(out[0], 0.25f + 0.2f);
    EXPECT_FALSE(mixer.finished(once));
    mixer.mix(out.data(), 64);
    EXPECT_FLOAT_EQ(out[(35 - 1) * 2], 0.45f);  // frame 99 of the once voice
    EXPECT_FLOAT_EQ(out[36 * 2], 0.2f);  // past its end only the loop sounds
    EXPECT_TRUE(mixer.finished(once));
    EXPECT_FALSE(mixer.finished(loop));
    mixer.stop(loop);
    EXPECT_TRUE(mixer.finished(loop));
    mixer.mix(out.data(), 64);
    EXPECT_FLOAT_EQ(out[10], 0.0f);
    EXPECT_EQ(mixer.voice_count(), 0u);
}

TEST(AudioMixer, VolumeIsLinearAndTheSumIsClamped) {
    Mixer mixer;
    VoiceId a = mixer.play(constant(16, 0.8f), true, 1.0f);
    mixer.play(constant(16, 0.8f), true, 1.0f);
    std::vector<float> out(8 * MIXER_CHANNELS);
    mixer.mix(out.data(), 8);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    mixer.set_volume(a, 0.0f);
    mixer.mix(out.data(), 8);
    EXPECT_FLOAT_EQ(out[0], 0.8f);
    mixer.set_volume(a, std::numeric_limits<float>::quiet_NaN());
    mixer.mix(out.data(), 8);
    EXPECT_FLOAT_EQ(out[0], 0.8f);
}

TEST(AudioMixer, EmptySoundIsFinishedAtOnce) {
    Mixer mixer;
    EXPECT_TRUE(mixer.finished(mixer.play(nullptr, true, 1.0f)));
    EXPECT_TRUE(mixer.finished(mixer.play(std::make_shared<Sound>(), true, 1.0f)));
}

TEST(AudioDevice, WithoutASoundCardIsSilentAndSaysSoOnce) {
    ::testing::internal::CaptureStderr();
    {
        AudioDevice device(std::make_shared<Mixer>());
        EXPECT_GT(device.rate(), 0);
        device.mixer().play(constant(10, 0.1f), false, 1.0f);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    // On a machine with sound there is nothing to say; without, exactly one line.
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (!err.empty()) {
        EXPECT_EQ(err.rfind("[audio] ", 0), 0u) << err;
    }
}

}  // namespace
