// Character appearance: what the player chose (race, sex, five options), its
// persistence in "character.json" beside the executable, and how the character
// tables turn that choice into concrete game files: the model to load, the texture
// layers of the composed skin, hair and extra textures, and the geoset selection.
//
// Nothing here keeps state. `assemble_character` runs on a model loader thread and
// loads its own copies of the tables; the file functions run on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data/assets.hpp"
#include "data/dbc.hpp"

namespace character {

// One playable race.
struct Race {
    std::string_view key;  // model folder name and the value saved in "character.json"
    std::string_view name;  // display name
    std::uint32_t id = 0;  // race id in the race columns of the client tables

    friend bool operator==(const Race&, const Race&) = default;
};

// The eight playable races, in the order of the race buttons.
inline constexpr std::array<Race, 8> RACES = {{
    {"human", "Human", 1},
    {"orc", "Orc", 2},
    {"dwarf", "Dwarf", 3},
    {"nightelf", "Night Elf", 4},
    {"scourge", "Undead", 5},
    {"tauren", "Tauren", 6},
    {"gnome", "Gnome", 7},
    {"troll", "Troll", 8},
}};

// Number of appearance options: skin, face, hair, hair color, facial.
inline constexpr std::size_t OPTION_COUNT = 5;

// The chosen appearance. Option values are raw: any value is allowed and is wrapped
// into range only by `assemble_character`.
struct Character {
    Race race = RACES[3];
    std::array<std::int32_t, OPTION_COUNT> options{};
    bool female = true;

    friend bool operator==(const Character&, const Character&) = default;
};

// The character used when no saved one can be read: Night Elf, female, options 0.
Character default_character();

// "Female" or "Male".
std::string_view sex_name(bool female);
// "{race name} {sex}", e.g. "Night Elf Female".
std::string display_name(const Character& character);
// "character/{key}/{sex}/{key}{sex}.m2" with the sex as "female" or "male".
std::string model_path(const Character& character);

// ---------------------------------------------------------------- character.json

// The record stored in "character.json".
struct Saved {
    std::string race;  // a race key
    bool female = false;
    std::array<std::int32_t, OPTION_COUNT> options{};
};

// "character.json" beside the executable; none when the executable's folder is unknown.
std::optional<std::filesystem::path> character_file_path();

// The saved character, or none when there is no usable file. A file that is there but
// can't be read (a folder, a device, unreadable, larger than a state file can be) is
// reported with one "[character] can't read ..." line; a damaged record says nothing.
std::optional<Character> load_character();
// The same for a file at a given path.
std::optional<Character> load_character_from(const std::filesystem::path& path);

// Parses the file's bytes. Keys in any order, unknown keys ignored, the three values
// also accepted as an array [race, female, options]; a missing or repeated key, a wrong
// type, options other than five 32-bit integers or trailing text fail.
tl::expected<Saved, std::string> read_character_file(std::span<const std::uint8_t> bytes);

// The file's text: pretty-printed, keys race, female, options, no final newline.
std::string character_file_text(const Saved& saved);

// Writes "character.json", or prints "[character] can't save: {}" on failure.
void save_character(const Character& character);
// Writes the file at `path` through a temporary file renamed over it, so an
// interrupted write never leaves a damaged or empty file in its place.
tl::expected<void, std::string> write_character_file(const std::filesystem::path& path,
                                                     const Character& character);

// ---------------------------------------------------------------- appearance

// One texture layer: a BLP file drawn at (x, y) of its group's base image.
struct SkinLayer {
    std::string path;  // normalised game path, never empty in a finished group
    std::uint32_t x = 0;
    std::uint32_t y = 0;

    friend bool operator==(const SkinLayer&, const SkinLayer&) = default;
};

// Entry g selects which submeshes with ids g * 100 .. g * 100 + 99 are shown: only
// id g * 100 + value, and only when enabled.
struct GeosetChoice {
    std::uint16_t enabled = 1;
    std::uint16_t value = 1;

    friend bool operator==(const GeosetChoice&, const GeosetChoice&) = default;
};

inline constexpr std::size_t BODY_GROUP = 0;
inline constexpr std::size_t HAIR_GROUP = 1;
inline constexpr std::size_t EXTRA_GROUP = 2;
inline constexpr std::size_t GEOSET_COUNT = 20;

// What the character tables make of a `Character`.
struct CharacterAppearance {
    std::string model_path;
    std::array<std::vector<SkinLayer>, 3> texture_groups;  // body, hair, extra skin; first layer is the base
    std::array<GeosetChoice, GEOSET_COUNT> geosets;
    std::array<std::size_t, OPTION_COUNT> option_counts{};  // choices of each option
    std::array<std::int32_t, OPTION_COUNT> options{};  // applied: wrapped into 0 .. count - 1
};

// Reads a game file's bytes; `assets::fetch_asset` in the game, a map in tests.
using Fetch = std::function<tl::expected<assets::Bytes, assets::Error>(std::string_view path)>;

// "dbfilesclient/{name}.dbc" through `fetch`, read as a table.
tl::expected<dbc::Dbc, assets::Error> load_table(const Fetch& fetch, std::string_view name);

// The three character tables.
struct CharacterTables {
    dbc::Dbc sections;  // "charsections"
    dbc::Dbc hair_geosets;  // "charhairgeosets"
    dbc::Dbc facial_styles;  // "characterfacialhairstyles"
};

// Loads the three tables in that order; the first failure is the result.
tl::expected<CharacterTables, assets::Error> load_character_tables(const Fetch& fetch);

// Loads the tables and resolves the character against them.
tl::expected<CharacterAppearance, assets::Error> assemble_character(const Character& character,
                                                                    const Fetch& fetch = assets::fetch_asset);
// Resolves the character against tables already loaded. Tables whose rows are too
// short for the columns read here are refused with an error.
tl::expected<CharacterAppearance, assets::Error> assemble_from_tables(const Character& character,
                                                                      const CharacterTables& tables);

// ---------------------------------------------------------------- table helpers

using Row = dbc::Row;
using RowRefs = std::vector<Row>;  // views into a table that outlives them
using RowTest = std::function<bool(const Row&)>;

// "charsections" rows of a race, sex and section with column 9 equal to 0 that pass `test`.
RowRefs section_rows(const dbc::Dbc& sections, std::uint32_t race, std::uint32_t sex, std::uint32_t section,
                     const RowTest& test);
// One column of those rows, sorted ascending, equal neighbours removed.
std::vector<std::uint32_t> distinct_section_values(const dbc::Dbc& sections, std::uint32_t race,
                                                   std::uint32_t sex, std::uint32_t section,
                                                   std::size_t column, const RowTest& test);
// Texture names (columns 6, 7, 8) of the first matching row, or three empty names.
std::array<std::string, 3> section_textures(const dbc::Dbc& sections, std::uint32_t race, std::uint32_t sex,
                                            std::uint32_t section, std::uint32_t variation,
                                            std::uint32_t colour);
// Rows whose race and sex columns match, in table order.
RowRefs rows_for_race_sex(const dbc::Dbc& table, std::size_t race_column, std::size_t sex_column,
                          std::uint32_t race, std::uint32_t sex);
// Stable ascending sort by one column.
void sort_rows_by_column(RowRefs& rows, std::size_t column);
// One column of each row, in list order.
std::vector<std::uint32_t> row_column(const RowRefs& rows, std::size_t column);
// The normalised text at the string-block offset held in a cell; "" when out of range.
std::string dbc_string_at(const dbc::Dbc& table, const Row& row, std::size_t column);
// Removes the layers with an empty path, keeping the others' order.
void drop_empty_layers(std::vector<SkinLayer>& layers);

// The non-negative remainder of `raw` modulo max(count, 1).
std::int32_t wrap_option(std::int32_t raw, std::size_t count);

}  // namespace character
