// Area, ambience and sound tables and the WAV files of the demo zone. The west part of
// the zone (101) loops a breezy wood with birds, the east part (102) a low rumble with
// crackling embers; the glade inside the west part (103) has no ambience of its own,
// so it plays its parent's. Five grass footsteps complete the sounds.
//
// The sounds are made here, sample by sample, from a fixed-seed noise generator: 16-bit
// mono PCM at 22050 Hz. A loop holds whole cycles of every tone and filters its noise
// around the loop, so its end runs into its start without a click.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "demo.hpp"

namespace demo {
namespace {

constexpr std::uint32_t SAMPLE_RATE = 22050;
constexpr std::uint32_t KALIMDOR = 1;  // map id
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// Sound entry ids and their files.
constexpr std::uint32_t SOUND_VALE = 1001;
constexpr std::uint32_t SOUND_EMBERS = 1002;
constexpr std::uint32_t SOUND_FOOTSTEPS = 1101;
constexpr std::uint32_t AMBIENCE_VALE = 1;
constexpr std::uint32_t AMBIENCE_EMBERS = 2;
constexpr std::string_view AMBIENCE_DIR = "Sound\\Ambience\\ZoneAmbience";
constexpr std::string_view FOOTSTEP_DIR = "Sound\\Character\\Footsteps";
constexpr std::string_view VALE_FILE = "VelmoraValeDay.wav";
constexpr std::string_view EMBERS_FILE = "EmberHillsDay.wav";
constexpr std::array<std::string_view, 5> FOOTSTEP_FILES{
    "mFootMediumLargeGrassA.wav", "mFootMediumLargeGrassB.wav", "mFootMediumLargeGrassC.wav",
    "mFootMediumLargeGrassD.wav", "mFootMediumLargeGrassE.wav"};

// Lower case with forward slashes: where the game fetches a client path from.
std::string game_path(std::string_view dir, std::string_view file) {
    std::string path = std::string(dir) + "/" + std::string(file);
    for (char& c : path)
        c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

// ---------------------------------------------------------------- tables

// id, map, parent, area bit, flags, sound preferences (2), ambience, zone music, intro
// sound, exploration level, name in eight locales, name flags, faction group, liquid
// type, minimum elevation, ambient multiplier, light.
Bytes area_table() {
    struct Area {
        std::uint32_t id, parent, ambience, bit;
        std::string_view name;
    };
    const std::array<Area, 3> areas{{{AREA_WEST, 0, AMBIENCE_VALE, 401, "Velmora Vale"},
                                     {AREA_EAST, 0, AMBIENCE_EMBERS, 402, "Ember Hills"},
                                     {AREA_GLADE, AREA_WEST, 0, 403, "Quiet Glade"}}};
    DbcWriter table(25);
    for (const Area& a : areas) {
        const std::uint32_t name = table.add_string(a.name);
        table.add_row({a.id,
                       KALIMDOR,
                       a.parent,
                       a.bit,
                       a.parent == 0 ? 0x40u : 0x40000u,
                       0,
                       0,
                       a.ambience,
                       0,
                       0,
                       1,
                       name,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0x3F007E,
                       0,
                       0,
                       float_cell(-500.0f),
                       float_cell(0.0f),
                       0});
    }
    return table.build();
}

// id, day sound, night sound.
Bytes sound_ambience_table() {
    DbcWriter table(3);
    table.add_row({AMBIENCE_VALE, SOUND_VALE, SOUND_VALE});
    table.add_row({AMBIENCE_EMBERS, SOUND_EMBERS, SOUND_EMBERS});
    return table.build();
}

// id, sound type, name, ten file names, ten frequencies, directory, volume, flags,
// minimum distance, distance cut-off, EAX definition.
Bytes sound_entries_table() {
    DbcWriter table(29);
    const auto add = [&table](std::uint32_t id, std::uint32_t type, std::string_view name,
                              std::string_view dir, std::vector<std::string_view> files, float volume) {
        std::vector<std::uint32_t> row{id, type, table.add_string(name)};
        for (std::size_t i = 0; i < 10; ++i)
            row.push_back(i < files.size() ? table.add_string(files[i]) : 0);
        for (std::size_t i = 0; i < 10; ++i)
            row.push_back(i < files.size() ? 1 : 0);
        row.push_back(table.add_string(dir));
        row.insert(row.end(), {float_cell(volume), 0, float_cell(8.0f), float_cell(45.0f), 0});
        table.add_row(std::move(row));
    };
    add(SOUND_VALE, 50, "ZoneAmbienceVelmoraVale", AMBIENCE_DIR, {VALE_FILE}, 0.6f);
    add(SOUND_EMBERS, 50, "ZoneAmbienceEmberHills", AMBIENCE_DIR, {EMBERS_FILE}, 0.6f);
    add(SOUND_FOOTSTEPS, 3, "FootstepsMediumLargeGrass", FOOTSTEP_DIR,
        {FOOTSTEP_FILES.begin(), FOOTSTEP_FILES.end()}, 0.5f);
    return table.build();
}

// ---------------------------------------------------------------- synthesis

// A fixed-seed generator of white noise in [-1, 1).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state_;
};

// One-pole low-pass over a loop: run twice and keep the second pass, so the filter
// state where the loop ends is the state where it begins.
std::vector<float> low_pass_loop(const std::vector<float>& x, float a) {
    std::vector<float> y(x.size());
    float state = 0.0f;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            state += a * (x[i] - state);
            y[i] = state;
        }
    }
    return y;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    Noise generator(seed);
    std::vector<float> x(n);
    for (float& v : x)
        v = generator.next();
    return x;
}

float seconds(std::size_t i) { return static_cast<float>(i) / SAMPLE_RATE; }

// Breeze (low-passed noise swelling twice per loop) and bird calls (rising chirps).
std::vector<float> vale_loop() {
    const std::size_t n = SAMPLE_RATE * 4;
    std::vector<float> out = low_pass_loop(noise(n, 11), 0.05f);
    for (std::size_t i = 0; i < n; ++i)
        out[i] *= 2.5f * (0.6f + 0.4f * std::sin(TWO_PI * 0.5f * seconds(i)));
    constexpr std::array<float, 6> chirps{0.35f, 0.5f, 0.65f, 2.1f, 2.25f, 3.3f};
    for (const float start : chirps) {
        const auto first = static_cast<std::size_t>(start * SAMPLE_RATE);
        float phase = 0.0f;
        for (std::size_t i = 0; i < SAMPLE_RATE / 10 && first + i < n; ++i) {
            const float t = seconds(i) / 0.1f;  // 0..1 through the chirp
            phase += TWO_PI * (2600.0f + 1200.0f * t) / SAMPLE_RATE;
            out[first + i] += 0.25f * std::sin(TWO_PI * t / 2) * std::sin(phase);
        }
    }
    return out;
}

// A rumble of low tones (whole cycles per loop), soft hiss and crackling embers.
std::vector<float> embers_loop() {
    const std::size_t n = SAMPLE_RATE * 4;
    std::vector<float> out = low_pass_loop(noise(n, 23), 0.3f);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = seconds(i);
        out[i] = 0.12f * out[i] +
                 0.3f * std::sin(TWO_PI * 41.0f * t) * (0.7f + 0.3f * std::sin(TWO_PI * 0.25f * t)) +
                 0.15f * std::sin(TWO_PI * 55.25f * t);
    }
    Noise crackle(31);
    for (int k = 0; k < 40; ++k) {
        const auto first =
            static_cast<std::size_t>((crackle.next() + 1.0f) / 2.0f * static_cast<float>(n - 2000));
        const float loudness = 0.3f + 0.3f * (crackle.next() + 1.0f) / 2.0f;
        for (std::size_t i = 0; i < 600; ++i) {
            out[first + i] += loudness * crackle.next() * std::exp(-static_cast<float>(i) / 80.0f);
        }
    }
    return out;
}

// A step on long grass: a short burst of brushed noise, each of the five a little different.
std::vector<float> footstep(std::uint32_t variant) {
    const std::size_t n = SAMPLE_RATE * 3 / 10;
    Noise generator(100 + variant);
    std::vector<float> out(n);
    float low = 0.0f, band = 0.0f;
    const float a = 0.25f + 0.05f * static_cast<float>(variant);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = seconds(i);
        const float envelope =
            std::min(t / 0.006f, 1.0f) * std::exp(-t / (0.05f + 0.01f * static_cast<float>(variant)));
        low += a * (generator.next() - low);
        band += 0.5f * (low - band);
        out[i] = 2.2f * envelope * (low - band);
    }
    return out;
}

// ---------------------------------------------------------------- WAV files

// The canonical 44-byte header of a PCM file, then the samples scaled so the loudest
// reaches `peak`.
Bytes wav(const std::vector<float>& samples, float peak) {
    float loudest = 1e-6f;
    for (const float s : samples)
        loudest = std::max(loudest, std::abs(s));
    const std::uint16_t channels = 1, bits = 16;
    const std::uint16_t block_align = channels * bits / 8;
    const auto data_size = static_cast<std::uint32_t>(samples.size() * block_align);
    ByteWriter w;
    w.text("RIFF");
    w.u32(36 + data_size);
    w.text("WAVEfmt ");
    w.u32(16);  // format chunk size
    w.u16(1);  // PCM
    w.u16(channels);
    w.u32(SAMPLE_RATE);
    w.u32(SAMPLE_RATE * block_align);
    w.u16(block_align);
    w.u16(bits);
    w.text("data");
    w.u32(data_size);
    for (const float s : samples)
        w.i16(static_cast<std::int16_t>(std::lround(s / loudest * peak * 32767.0f)));
    return w.take();
}

}  // namespace

void write_sound_files(const std::filesystem::path& out) {
    write_file(out, "dbfilesclient/areatable.dbc", area_table());
    write_file(out, "dbfilesclient/soundambience.dbc", sound_ambience_table());
    write_file(out, "dbfilesclient/soundentries.dbc", sound_entries_table());
    write_file(out, game_path(AMBIENCE_DIR, VALE_FILE), wav(vale_loop(), 0.6f));
    write_file(out, game_path(AMBIENCE_DIR, EMBERS_FILE), wav(embers_loop(), 0.6f));
    for (std::uint32_t i = 0; i < FOOTSTEP_FILES.size(); ++i) {
        write_file(out, game_path(FOOTSTEP_DIR, FOOTSTEP_FILES[i]), wav(footstep(i), 0.7f));
    }
}

}  // namespace demo
