// "character.json": the reader's rules, the exact text written, and the safe
// replacement of the old file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "player/character/character.hpp"
#include "support/temp_dir.hpp"

namespace character {
namespace {

// Views the text as bytes without copying it; the result of the parse must not be taken to depend
// on a terminating zero, as only the text's own length is passed.
tl::expected<Saved, std::string> read(std::string_view text) {
    return read_character_file(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of the helper. Binary mode keeps the bytes exactly as written.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that is closed at the end of the statement, so the whole text is in
// the file before the code under test opens it.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Unknown keys are skipped with their whole value, so the "race" inside "extra" does not count as
// a repeated key. The array form has no names and relies on the order race, female, options. Both
// ends of the 32-bit range must be accepted.
TEST(CharacterFile, ReadsTheRecordInAnyKeyOrderAndAsAnArray) {
    const char* texts[] = {
        R"({"race": "orc", "female": false, "options": [1, -2, 3, 2147483647, -2147483648]})",
        R"({"options": [1, -2, 3, 2147483647, -2147483648], "female": false, "race": "orc", "extra": {"race": 1}})",
        R"(  ["orc", false, [1, -2, 3, 2147483647, -2147483648]]  )",
    };
    for (const char* text : texts) {
        auto saved = read(text);
        ASSERT_TRUE(saved) << text << ": " << saved.error();
        EXPECT_EQ(saved->race, "orc");
        EXPECT_FALSE(saved->female);
        EXPECT_EQ(saved->options, (std::array<std::int32_t, 5>{1, -2, 3, INT32_MAX, INT32_MIN}));
    }
}

// The reader refuses a record as a whole; it does not clamp numbers, fill in missing options or
// convert types. 2147483648 and -2147483649 lie just one step outside the range accepted in the
// test above.
TEST(CharacterFile, RefusesDamagedRecords) {
    const char* texts[] = {
        R"({"race": "orc", "female": false, "options": [1, 2, 3, 4, 5], "race": "human"})",  // repeated key
        R"({"race": "orc", "options": [1, 2, 3, 4, 5]})",  // missing key
        R"({"race": "orc", "female": 0, "options": [1, 2, 3, 4, 5]})",  // wrong type
        R"({"race": 2, "female": true, "options": [1, 2, 3, 4, 5]})",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4]})",  // four options
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, 5, 6]})",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, 2147483648]})",  // out of range
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, -2147483649]})",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, 1.5]})",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, "5"]})",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, 5]} x)",  // trailing text
        R"(["orc", true])",
        R"("orc")",
        "",
        R"({"race": "orc", "female": true, "options": [1, 2, 3, 4, 5])",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(read(text)) << text;
    }
}

// The race is stored by its key, here "scourge", not by its id or index. The options are written
// as given, so -1 stays -1: wrapping belongs to assembling the appearance.
TEST(CharacterFile, WritesThePrettyTextWithoutAFinalNewline) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    ASSERT_TRUE(write_character_file(path, Character{RACES[4], {0, -1, 2, 30, 4}, false}));
    EXPECT_EQ(file_text(path),
              "{\n"
              "  \"race\": \"scourge\",\n"
              "  \"female\": false,\n"
              "  \"options\": [\n"
              "    0,\n"
              "    -1,\n"
              "    2,\n"
              "    30,\n"
              "    4\n"
              "  ]\n"
              "}");
}

TEST(CharacterFile, SavedCharacterLoadsEqual) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    for (const Race& race : RACES) {
        // The parity of the id varies the sex so that both values make the round trip. From the
        // second race on, each write also replaces the file of the one before.
        Character c{race, {7, -3, INT32_MIN, INT32_MAX, 0}, race.id % 2 == 0};
        ASSERT_TRUE(write_character_file(path, c));
        EXPECT_EQ(load_character_from(path), c) << race.key;
    }
}

TEST(CharacterFile, ReplacesTheOldFileThroughARename) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    // The old text is made longer than the new, so that a write over it without truncation would
    // leave a tail behind and the load below would fail.
    write_text(path, "old content that is much longer than the new one will be, padding padding padding");
    // A hard link to the old file keeps its content: the new text arrives as a new
    // file renamed over the name, never by truncating and rewriting the old one.
    std::filesystem::create_hard_link(path, dir.path() / "old.json");
    ASSERT_TRUE(write_character_file(path, default_character()));
    EXPECT_EQ(load_character_from(path), default_character());
    EXPECT_EQ(file_text(dir.path() / "old.json").substr(0, 11), "old content");
    // The temporary name must be gone after a successful save, since the rename turns that file
    // into the real one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "character.json.tmp"));
}

TEST(CharacterFile, FailedWriteLeavesTheOldFile) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    write_text(path, R"({"race": "orc", "female": false, "options": [0, 0, 0, 0, 0]})");
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directory(dir.path() / "character.json.tmp");
    EXPECT_FALSE(write_character_file(path, default_character()));
    // The old record is an orc because the default character is a Night Elf: reading the orc back
    // proves that the failed write did not touch the file.
    EXPECT_EQ(load_character_from(path)->race.key, "orc");
}

// A file that exists but does not hold a usable character loads as nullopt, the same as a missing
// one. The race must match a known key exactly, including case.
TEST(CharacterFile, UnusableFilesLoadNothing) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    EXPECT_EQ(load_character_from(path), std::nullopt);  // missing
    const char* texts[] = {
        R"({"race": "NightElf", "female": true, "options": [0, 0, 0, 0, 0]})",  // case differs
        R"({"race": "nightelf", "female": true, "options": [0, 0, 0, 0]})",
        R"({"race": "goblin", "female": true, "options": [0, 0, 0, 0, 0]})",
        "not json",
    };
    for (const char* text : texts) {
        write_text(path, text);
        EXPECT_EQ(load_character_from(path), std::nullopt) << text;
    }
    // An unknown key does not make the file unusable, and options such as 9 and -9 are kept as
    // they are, since how many choices exist is known only from the tables.
    write_text(path, R"({"race": "troll", "female": false, "options": [9, 0, 0, 0, -9], "hat": "yes"})");
    EXPECT_EQ(load_character_from(path), (Character{RACES[7], {9, 0, 0, 0, -9}, false}));
}

TEST(CharacterFile, WhatIsNoReadableFileGivesTheDefaultWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // A null line means that nothing may be printed, which holds only for the missing file.
        const char* line;  // after "[character] can't read {path}: "
    };
    const Case cases[] = {
        {"missing", [](const std::filesystem::path&) {}, nullptr},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Is a directory"},
        {"device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        // Each case needs its own folder, because the previous one left a directory or link at the
        // same name.
        test_support::TempDir dir;
        std::filesystem::path path = dir.path() / "character.json";
        c.make(path);
        // Capture starts after the setup and covers only the load. The comparison is with
        // everything printed, so an extra line fails as well as a missing one.
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_character_from(path), std::nullopt) << c.name;
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, c.line ? "[character] can't read " + path.string() + ": " + c.line + "\n" : "")
            << c.name;
    }
}

// The error names the target path and not the temporary file. A failed save must leave the folder
// in place and no temporary file beside it.
TEST(CharacterFile, SavingOverAFolderFailsWithTheReason) {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path() / "character.json";
    std::filesystem::create_directory(path);
    auto written = write_character_file(path, default_character());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), path.string() + ": Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "character.json.tmp"));
}

// A race is compared by its key, shown name and id together. All options are zero, which selects
// the first choice of each.
TEST(CharacterFile, DefaultIsAFemaleNightElf) {
    Character c = default_character();
    EXPECT_EQ(c.race, (Race{"nightelf", "Night Elf", 4}));
    EXPECT_TRUE(c.female);
    EXPECT_EQ(c.options, (std::array<std::int32_t, 5>{}));
}

}  // namespace
}  // namespace character
