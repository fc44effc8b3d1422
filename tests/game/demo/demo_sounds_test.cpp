// The demo zone's sound files: the area, ambience and sound tables lead the two parts
// of the zone to different loops (the glade to its parent's), and every WAV is a
// canonical 16-bit PCM file the engine decodes; the loops run from their end into
// their start without a jump.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/dbc/dbc.hpp"
#include "engine/audio/sound.hpp"
#include "sound/ambience/ambience.hpp"
#include "zone_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using zone_files::read_table;

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(DemoSounds, TablesHoldTheRowsTheToolWrote) {
    EXPECT_EQ(read_table("areatable").rows.size(), 3u);
    EXPECT_EQ(read_table("soundambience").rows.size(), 2u);
    EXPECT_EQ(read_table("soundentries").rows.size(), 3u);
    for (const auto& row : read_table("areatable").rows)
        EXPECT_EQ(row.size(), 25u);
    for (const auto& row : read_table("soundentries").rows)
        EXPECT_EQ(row.size(), 29u);
}

// Through the game's own ambience lookup.
TEST(DemoSounds, TheTwoPartsLoopDifferentSoundsAndTheGladeItsParents) {
    const ambience::AmbienceTables tables = ambience::build_ambience_tables(
        read_table("areatable"), read_table("soundambience"), read_table("soundentries"));
    const auto west = ambience::resolve_sound(tables, 101);
    const auto east = ambience::resolve_sound(tables, 102);
    const auto glade = ambience::resolve_sound(tables, 103);
    ASSERT_TRUE(west && east && glade);
    EXPECT_EQ(*west, "sound/ambience/zoneambience/velmoravaleday.wav");
    EXPECT_EQ(*east, "sound/ambience/zoneambience/emberhillsday.wav");
    EXPECT_EQ(*glade, *west);
    const dbc::Dbc areas = read_table("areatable");
    const auto glade_row =
        std::find_if(areas.rows.begin(), areas.rows.end(), [](const auto& r) { return r[0] == 103; });
    ASSERT_NE(glade_row, areas.rows.end());
    EXPECT_EQ((*glade_row)[7], 0u);  // no ambience of its own
    EXPECT_EQ((*glade_row)[2], 101u);  // inside the west part
}

struct WavCase {
    std::string path;
    double min_seconds, max_seconds;
    bool loops;
};

TEST(DemoSounds, EveryWavIsCanonicalPcm) {
    std::vector<WavCase> cases{{"sound/ambience/zoneambience/velmoravaleday.wav", 2, 10, true},
                               {"sound/ambience/zoneambience/emberhillsday.wav", 2, 10, true}};
    for (const char suffix : std::string("abcde")) {
        cases.push_back({std::string("sound/character/footsteps/mfootmediumlargegrass") + suffix + ".wav",
                         0.05, 1, false});
    }
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes b = zone_files::read(c.path);
        ASSERT_GE(b.size(), 46u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(u32_at(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32_at(b, 16), 16u);
        EXPECT_EQ(u16_at(b, 20), 1u);  // PCM
        const std::uint16_t channels = u16_at(b, 22), bits = u16_at(b, 34);
        const std::uint32_t rate = u32_at(b, 24);
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(bits, 16u);
        EXPECT_EQ(u16_at(b, 32), channels * bits / 8);
        EXPECT_EQ(u32_at(b, 28), rate * channels * bits / 8);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        ASSERT_EQ(u32_at(b, 40), b.size() - 44);
        const std::size_t n = (b.size() - 44) / 2;
        const double seconds = static_cast<double>(n) / rate;
        EXPECT_GE(seconds, c.min_seconds);
        EXPECT_LE(seconds, c.max_seconds);
        std::vector<int> samples(n);
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = static_cast<std::int16_t>(u16_at(b, 44 + 2 * i));
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 3000);  // audible
        // The engine's decoder plays it: every frame there, resampled to 44100 Hz.
        auto sound = engine::audio::decode_wav(b, 44100);
        ASSERT_TRUE(sound.has_value()) << sound.error();
        EXPECT_NEAR(static_cast<double>(sound->frames()), seconds * 44100, 2);
        if (c.loops) {  // the step from the last sample to the first is an ordinary one
            double steps = 0;
            for (std::size_t i = 1; i < n; ++i)
                steps += std::abs(samples[i] - samples[i - 1]);
            EXPECT_LE(std::abs(samples.front() - samples.back()), 3 * steps / static_cast<double>(n - 1));
        }
    }
}

}  // namespace
