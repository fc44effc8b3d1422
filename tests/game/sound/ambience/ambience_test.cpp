// The ambience's tables, sound paths, parent fallback and WAV header repair, with
// client tables built in the test.
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "sound/ambience/ambience.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using ambience::AmbienceTables;
using assets::Bytes;

// A string block and the offsets of the texts put into it (offset 0 is the empty text).
struct Strings {
    // Without this leading zero the first text added would get offset 0, which the tests use for
    // "no text".
    Bytes block{0};
    // Returns where the text starts, taken before it is appended. In a fresh block "sound" gets 1
    // and, with its closing zero, fills six bytes, so the next text gets 7.
    std::uint32_t add(std::string_view text) {
        auto at = static_cast<std::uint32_t>(block.size());
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
        return at;
    }
};

// A soundentries row of 24 cells: id, file name at col 3, folder at col 23.
std::vector<std::uint32_t> entry_row(std::uint32_t id, std::uint32_t file, std::uint32_t folder) {
    // Column 23 is the last of the 24 cells, so a row shortened by one loses just its folder.
    std::vector<std::uint32_t> row(24, 0);
    row[0] = id;
    row[3] = file;
    row[23] = folder;
    return row;
}

// An areatable row of 8 cells: id, parent at col 2, ambience at col 7.
std::vector<std::uint32_t> area_row(std::uint32_t id, std::uint32_t parent, std::uint32_t ambience) {
    return {id, 0, parent, 0, 0, 0, 0, ambience};
}

// ---------------------------------------------------------------- table rules

TEST(BuildAmbienceTables, ReadsTheThreeTablesByTheirColumns) {
    Strings s;
    std::uint32_t folder = s.add("Sound\\Ambience\\ZoneAmbience");
    std::uint32_t file = s.add("ForestNormalDay.wav");
    dbc::Dbc areas{{area_row(141, 0, 5), area_row(260, 141, 0)}, {}};
    // The row holds an id and two sounds. Only the first sound, 70, is expected in the result; 71
    // is not looked at.
    dbc::Dbc ambiences{{{5, 70, 71}}, {}};
    dbc::Dbc entries{{entry_row(70, file, folder)}, s.block};

    AmbienceTables tables = ambience::build_ambience_tables(areas, ambiences, entries);
    EXPECT_EQ(tables.areas.size(), 2u);
    EXPECT_EQ(tables.areas.at(260).parent, 141u);
    EXPECT_EQ(tables.areas.at(141).ambience, 5u);
    EXPECT_EQ(tables.ambiences.at(5), 70u);
    // The folder and file are joined with a slash, backslashes are turned into slashes, and
    // everything is lowercased.
    EXPECT_EQ(tables.sound_paths.at(70), "sound/ambience/zoneambience/forestnormalday.wav");
}

TEST(BuildAmbienceTables, SkipsEntriesWithoutAFileAndKeepsTheLastOfRepeatedKeys) {
    Strings s;
    std::uint32_t folder = s.add("sound");
    std::uint32_t first = s.add("first.wav");
    std::uint32_t second = s.add("second.wav");
    dbc::Dbc areas{{area_row(1, 0, 5), area_row(1, 0, 6)}, {}};
    dbc::Dbc ambiences{{{5, 70}, {5, 71}}, {}};
    // Sound 71 has file offset 0 and gets no path, yet ambience 5 still points to it above: the
    // tables are not checked against each other while they are built. Sound 70 comes twice and the
    // later row wins.
    dbc::Dbc entries{{entry_row(70, first, folder), entry_row(70, second, folder), entry_row(71, 0, folder)},
                     s.block};

    AmbienceTables tables = ambience::build_ambience_tables(areas, ambiences, entries);
    EXPECT_EQ(tables.areas.size(), 1u);
    EXPECT_EQ(tables.areas.at(1).ambience, 6u);
    EXPECT_EQ(tables.ambiences.size(), 1u);
    EXPECT_EQ(tables.ambiences.at(5), 71u);
    EXPECT_THAT(tables.sound_paths, testing::ElementsAre(testing::Pair(70u, "sound/second.wav")));
}

TEST(BuildAmbienceTables, TablesShortOfAColumnGiveNothing) {
    Strings s;
    std::uint32_t folder = s.add("sound");
    std::uint32_t file = s.add("first.wav");
    std::vector<std::uint32_t> no_folder = entry_row(72, file, folder);
    // Cells 0 to 22 remain, so the file name at column 3 is still readable and only the missing
    // folder can cause the refusal.
    no_folder.resize(23);  // a file name but no folder cell
    struct Case {
        const char* what;
        dbc::Dbc areas, ambiences, entries;
    };
    // Each case fills one table and leaves the other two empty, so all three results must be
    // empty. The areatable row has seven cells, which ends it at column 6, one short of the
    // ambience.
    const Case cases[] = {
        {"areatable without its ambience column", {{{2, 0, 0, 0, 0, 0, 9}}, {}}, {}, {}},
        {"soundambience without its day sound column", {}, {{{6}}, {}}, {}},
        {"soundentries without its file column", {}, {}, {{{74, 0, 0}}, s.block}},
        {"soundentries without its folder column", {}, {}, {{no_folder}, s.block}},
    };
    for (const Case& c : cases) {
        AmbienceTables tables = ambience::build_ambience_tables(c.areas, c.ambiences, c.entries);
        EXPECT_TRUE(tables.areas.empty()) << c.what;
        EXPECT_TRUE(tables.ambiences.empty()) << c.what;
        EXPECT_TRUE(tables.sound_paths.empty()) << c.what;
    }
}

TEST(BuildAmbienceTables, BadStringCellsReadAsEmptyText) {
    Strings s;
    std::uint32_t folder = s.add("sound");
    // The byte c3 opens a two-byte UTF-8 character, but the text's closing zero follows it.
    std::uint32_t bad = s.add("caf\xc3");  // cut in the middle of a character
    std::uint32_t good = s.add("Good.WAV");
    // This offset lies ten bytes past the block's end, so there is no text to read at all.
    auto past_end = static_cast<std::uint32_t>(s.block.size() + 10);
    dbc::Dbc entries{{entry_row(1, bad, folder), entry_row(2, past_end, folder), entry_row(3, good, past_end),
                      entry_row(4, good, bad)},
                     s.block};
    AmbienceTables tables = ambience::build_ambience_tables({}, {}, entries);
    // Unlike a file cell of 0, a file cell that can't be read does not drop the row. Its name
    // counts as empty, which leaves the folder and the slash.
    EXPECT_EQ(tables.sound_paths.at(1), "sound/");
    EXPECT_EQ(tables.sound_paths.at(2), "sound/");
    // An unreadable folder counts as no folder, so no slash is put in front either.
    EXPECT_EQ(tables.sound_paths.at(3), "good.wav");
    EXPECT_EQ(tables.sound_paths.at(4), "good.wav");
}

TEST(SoundFilePath, EmptyFolderGivesTheFileNameAlone) {
    EXPECT_EQ(ambience::sound_file_path("", "Wind.wav"), "wind.wav");
    EXPECT_EQ(ambience::sound_file_path("Sound\\Ambience", "Wind.wav"), "sound/ambience/wind.wav");
    // Lowercasing goes beyond ASCII: Ä becomes ä.
    EXPECT_EQ(ambience::sound_file_path("ÄREA", "X.wav"), "ärea/x.wav");
}

// ---------------------------------------------------------------- parent fallback

TEST(ResolveSound, FollowsParentsUpToEightAreas) {
    // A lookup goes from area to ambience to sound id to path: area 1 gives 5, then 70, then
    // "forest.wav".
    AmbienceTables tables;
    tables.ambiences = {{5, 70}, {6, 99}};
    tables.sound_paths = {{70, "forest.wav"}};
    // 1 has a sound; 2..9 each point to the one before without a sound of their own.
    tables.areas[1] = {0, 5};
    // Each area's parent is the id below it. From 8 the areas visited are 8, 7, 6, 5, 4, 3, 2 and
    // 1, which is eight; from 9 the limit is reached at 2, before the sound.
    for (std::uint32_t id = 2; id <= 10; ++id) {
        tables.areas[id] = {id - 1, 0};
    }
    tables.areas[20] = {0, 6};  // its sound id has no path
    tables.areas[21] = {0, 7};  // its ambience is unknown
    tables.areas[22] = {404, 0};  // its parent is unknown
    // Only the limit on areas ends this search, since 30 and 31 name each other as parent.
    tables.areas[30] = {31, 0};  // a loop of areas without sounds
    tables.areas[31] = {30, 0};
    struct Case {
        std::uint32_t area;
        std::optional<std::string> sound;
    };
    const Case cases[] = {
        {1, "forest.wav"},  {2, "forest.wav"},  {8, "forest.wav"},  // eighth lookup finds it
        {9, std::nullopt},  // it would take a ninth
        {20, std::nullopt}, {21, std::nullopt}, {22, std::nullopt}, {30, std::nullopt}, {404, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ambience::resolve_sound(tables, c.area), c.sound) << c.area;
    }
}

// ---------------------------------------------------------------- WAV header repair

// A canonical 44-byte PCM header with wrong rate fields, then a few samples.
Bytes wav_header(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    // The wrong values 12345 and 7 match no expected result below, so a field left as it was can't
    // pass for a repaired one.
    return test_support::wav_file({.format = format,
                                   .channels = channels,
                                   .rate = rate,
                                   .bits = bits,
                                   .byte_rate = 12345,  // wrong
                                   .block_align = 7},  // wrong
                                  {0x04, 0x03, 0x02, 0x01});
}

// Reads n bytes, at most four, with the lowest first, by starting at the highest and shifting up.
// The bytes 88 58 01 00 give 0x15888, which is 88200.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

TEST(FixWavHeader, RewritesByteRateAndBlockAlignFromTheFormat) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t byte_rate, block_align;
    };
    // In the first case 2 channels of 16 bits make 4 bytes per frame, and 4 * 22050 is 88200 bytes
    // a second. The byte rate comes from the rounded frame size, so a frame of 0 bytes gives a
    // rate of 0 too.
    const Case cases[] = {
        {2, 22050, 16, 88200, 4},  {1, 44100, 8, 44100, 1},
        {1, 11025, 4, 0, 0},  // half a byte per frame rounds down
        {0x4000, 4, 8, 0, 0},  // 0x4000 * 8 wraps to 0 in 16 bits
        {2, 0x80000000, 16, 0, 4},  // 4 * 2^31 wraps to 0 in 32 bits
    };
    for (const auto& c : cases) {
        Bytes bytes = wav_header(1, c.channels, c.rate, c.bits);
        // Copied before the repair. Taking over just the six bytes of the two rate fields
        // afterwards lets one comparison prove that all other bytes and the length stayed the
        // same.
        Bytes expected = bytes;
        ambience::fix_wav_header(bytes);
        EXPECT_EQ(le(bytes, 28, 4), c.byte_rate) << c.rate;
        EXPECT_EQ(le(bytes, 32, 2), c.block_align) << c.rate;
        // Nothing else moves.
        for (std::size_t i : {28u, 29u, 30u, 31u, 32u, 33u}) {
            expected[i] = bytes[i];
        }
        EXPECT_EQ(bytes, expected);
    }
}

TEST(FixWavHeader, LeavesShortNonPcmAndForeignFilesAlone) {
    Bytes pcm = wav_header(1, 2, 22050, 16);
    // The bits per sample stand at offsets 34 and 35, so 35 bytes cut that field in half and the
    // repair has nothing to reckon with.
    Bytes short_file(pcm.begin(), pcm.begin() + 35);
    // Format 2 is not plain PCM, where the frame size follows from channels and bits, so its
    // fields must stay.
    Bytes adpcm = wav_header(2, 2, 22050, 4);
    Bytes not_riff = pcm;
    not_riff[0] = 'X';
    Bytes not_wave = pcm;
    not_wave[12] = 'F';  // "WAVEFmt "
    for (const Bytes& original : {short_file, adpcm, not_riff, not_wave, Bytes{}}) {
        Bytes bytes = original;
        ambience::fix_wav_header(bytes);
        EXPECT_EQ(bytes, original);
    }
    // This is the shortest file that holds every field needed; the repair does not ask for a data
    // chunk.
    Bytes exactly_36(pcm.begin(), pcm.begin() + 36);
    ambience::fix_wav_header(exactly_36);
    EXPECT_EQ(le(exactly_36, 28, 4), 88200u);
}

// ---------------------------------------------------------------- loading the tables

// The bytes of a DBC file with these rows (all of one width) and string block.
Bytes dbc_file(const std::vector<std::vector<std::uint32_t>>& rows, const Bytes& strings) {
    Bytes out = {'W', 'D', 'B', 'C'};
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // The lowest byte goes first, and the cast keeps just the low eight bits of each
            // shift.
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // Without rows there is no width to take, so one cell stands in and the row size is not zero.
    std::uint32_t fields = rows.empty() ? 1 : static_cast<std::uint32_t>(rows[0].size());
    put(static_cast<std::uint32_t>(rows.size()));
    put(fields);
    put(fields * 4);
    put(static_cast<std::uint32_t>(strings.size()));
    for (const auto& row : rows) {
        for (auto cell : row) {
            put(cell);
        }
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

class TablesFromAFolder : public testing::Test {
protected:
    // The root has to be set before a loader runs, and each test gets a new folder, so no table is
    // left over from the test before.
    void SetUp() override { assets::set_asset_root(dir_.path().string()); }
    void write_table(const std::string& name, const Bytes& bytes) {
        test_support::write_whole(dir_.path() / "dbfilesclient" / (name + ".dbc"), bytes);
    }
    test_support::TempDir dir_;
};

TEST_F(TablesFromAFolder, ThreadStoresTheTablesRead) {
    Strings s;
    std::uint32_t file = s.add("wind.wav");
    write_table("areatable", dbc_file({area_row(12, 0, 3)}, {0}));
    write_table("soundambience", dbc_file({{3, 40}}, {0}));
    // Folder offset 0 is the empty text, so the path is the file name alone. The ids link up as
    // area 12, ambience 3, sound 40.
    write_table("soundentries", dbc_file({entry_row(40, file, 0)}, s.block));

    pending::Cell<AmbienceTables> cell;
    testing::internal::CaptureStderr();
    // Called directly instead of on a thread of its own, so the cell is already filled on return
    // and the test needs no waiting.
    ambience::ambience_tables_thread(cell);
    // The output is not examined, but the capture must end here, as only one can be active at a
    // time.
    testing::internal::GetCapturedStderr();
    auto tables = cell.take();
    ASSERT_TRUE(tables);
    EXPECT_EQ(ambience::resolve_sound(*tables, 12), "wind.wav");
}

TEST_F(TablesFromAFolder, AMissingTableStoresNothingAndSaysSo) {
    // Two of the three tables are present, and still nothing may be stored: a partial set is not
    // handed over.
    write_table("areatable", dbc_file({area_row(12, 0, 3)}, {0}));
    write_table("soundentries", dbc_file({entry_row(40, 0, 0)}, {0}));
    pending::Cell<AmbienceTables> cell;
    testing::internal::CaptureStderr();
    ambience::ambience_tables_thread(cell);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cell.take());
    EXPECT_THAT(printed,
                testing::HasSubstr("[ambience] can't read tables: dbfilesclient/soundambience.dbc: "));
}

TEST_F(TablesFromAFolder, SoundThreadRepairsTheHeaderOrSaysWhyNot) {
    test_support::write_whole(dir_.path() / "sound/wind.wav", wav_header(1, 2, 22050, 16));
    pending::Cell<ambience::FetchedSound> cell;
    testing::internal::CaptureStderr();
    ambience::ambience_sounds_thread("sound/wind.wav", cell);
    // Both failing calls use the cell that already holds the good sound, and neither may clear or
    // replace it.
    ambience::ambience_sounds_thread("sound/missing.wav", cell);
    // The file exists under the root at this path without its leading slash, so it is the form of
    // the path that is refused.
    ambience::ambience_sounds_thread("/sound/wind.wav", cell);
    std::string printed = testing::internal::GetCapturedStderr();
    auto fetched = cell.take();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->path, "sound/wind.wav");
    EXPECT_EQ(le(fetched->bytes, 28, 4), 88200u);
    // The path comes twice: once as the message's own prefix, and once at the start of the reason.
    EXPECT_THAT(printed, testing::HasSubstr("[ambience] sound/missing.wav: sound/missing.wav: No such file"));
    EXPECT_THAT(printed, testing::HasSubstr("[ambience] /sound/wind.wav: bad asset path: /sound/wind.wav\n"));
}

}  // namespace
