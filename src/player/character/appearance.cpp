// Assembling an appearance from the character tables: option wrapping, the section
// filters, the texture layers of the three groups and the geoset values.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "player/character/character.hpp"

namespace character {
namespace {

// "charsections" columns.
constexpr std::size_t SEC_RACE = 1, SEC_SEX = 2, SEC_SECTION = 3, SEC_VARIATION = 4, SEC_COLOUR = 5,
                      SEC_TEXTURE = 6, SEC_UNUSED_FLAG = 9;
// "charhairgeosets" columns.
constexpr std::size_t HAIR_RACE = 1, HAIR_SEX = 2, HAIR_STYLE = 3, HAIR_GEOSET = 4;
// "characterfacialhairstyles" columns.
constexpr std::size_t FACIAL_RACE = 0, FACIAL_SEX = 1, FACIAL_STYLE = 2, FACIAL_GEOSET_1 = 6,
                      FACIAL_GEOSET_3 = 7, FACIAL_GEOSET_2 = 8;

// Cells a row must have for the columns above.
constexpr std::size_t SECTION_CELLS = 10, HAIR_CELLS = 5, FACIAL_CELLS = 9;

// Values of the section column that assemble_from_tables asks for. Each one reads the variation
// and colour columns its own way: for SKIN and FIFTH the variation is fixed at 0, for FACE it is
// the face, for FACIAL_HAIR the facial style and for HAIR the hair style.
constexpr std::uint32_t SKIN = 0, FACE = 1, FACIAL_HAIR = 2, HAIR = 3, FIFTH = 4;

// Runs before any column is read, because the row helpers index cells without a bounds check. A
// table with no rows passes; the options drawn from it then resolve to 0.
tl::expected<void, assets::Error> check_rows(const dbc::Dbc& table, std::string_view name,
                                             std::size_t cells) {
    for (const Row& row : table.rows) {
        if (row.size() < cells) {
            return tl::unexpected(fmt::format("{}: rows have {} cells, {} needed", name, row.size(), cells));
        }
    }
    return {};
}

// The option's applied index and resolved value among `choices`.
struct Resolved {
    // Position in the list of choices, reported back as the applied option.
    std::int32_t index = 0;
    // The table's own number at that position. Later filters compare against this one, since table
    // numbers may have gaps.
    std::uint32_t value = 0;
};

// With choices {0, 2, 5} and raw 4, the index is 4 % 3 = 1 and the value is 2. An empty list gives
// index 0 and value 0, so callers need no special case for it.
Resolved resolve(std::int32_t raw, const std::vector<std::uint32_t>& choices) {
    std::int32_t index = wrap_option(raw, choices.size());
    std::uint32_t value = choices.empty() ? 0 : choices[static_cast<std::size_t>(index)];
    return {index, value};
}

// Keeps the low half of a 32-bit cell: 0x10002 becomes 2.
std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

}  // namespace

// C++ remainders take the sign of the dividend, so a negative one is shifted up by n: raw -1 with
// 9 choices gives -1 + 9 = 8. Stepping back from the first choice thus lands on the last.
std::int32_t wrap_option(std::int32_t raw, std::size_t count) {
    // The lower bound 1 prevents a division by zero for an empty list; the upper bound keeps the
    // result within int32. The arithmetic is 64-bit, so r + n can't overflow.
    std::int64_t n = static_cast<std::int64_t>(std::clamp<std::size_t>(
        count, 1, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    std::int64_t r = static_cast<std::int64_t>(raw) % n;
    return static_cast<std::int32_t>(r < 0 ? r + n : r);
}

RowRefs section_rows(const dbc::Dbc& sections, std::uint32_t race, std::uint32_t sex, std::uint32_t section,
                     const RowTest& test) {
    RowRefs out;
    for (const Row& row : sections.rows) {
        // `test` comes last, so it sees only rows of the wanted race, sex and section whose flag
        // cell is 0.
        if (row[SEC_RACE] == race && row[SEC_SEX] == sex && row[SEC_SECTION] == section &&
            row[SEC_UNUSED_FLAG] == 0 && test(row)) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<std::uint32_t> distinct_section_values(const dbc::Dbc& sections, std::uint32_t race,
                                                   std::uint32_t sex, std::uint32_t section,
                                                   std::size_t column, const RowTest& test) {
    std::vector<std::uint32_t> values = row_column(section_rows(sections, race, sex, section, test), column);
    // std::unique drops only adjacent duplicates, hence the sort first. The sorted order also
    // decides which value an option index stands for: cells 3, 0, 3, 1 become {0, 1, 3}, and index
    // 2 means 3.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::array<std::string, 3> section_textures(const dbc::Dbc& sections, std::uint32_t race, std::uint32_t sex,
                                            std::uint32_t section, std::uint32_t variation,
                                            std::uint32_t colour) {
    RowRefs rows = section_rows(sections, race, sex, section, [&](const Row& row) {
        return row[SEC_VARIATION] == variation && row[SEC_COLOUR] == colour;
    });
    // No match is not an error here: three empty names come back and the caller drops or refuses
    // the layers made from them.
    if (rows.empty()) {
        return {};
    }
    // Several rows can match; the earliest in table order wins.
    const Row row = rows.front();
    return {dbc_string_at(sections, row, SEC_TEXTURE), dbc_string_at(sections, row, SEC_TEXTURE + 1),
            dbc_string_at(sections, row, SEC_TEXTURE + 2)};
}

RowRefs rows_for_race_sex(const dbc::Dbc& table, std::size_t race_column, std::size_t sex_column,
                          std::uint32_t race, std::uint32_t sex) {
    RowRefs out;
    for (const Row& row : table.rows) {
        if (row[race_column] == race && row[sex_column] == sex) {
            out.push_back(row);
        }
    }
    return out;
}

// Stability matters for rows with equal cells: they keep their table order, so the first match
// found later is also the first in the table.
void sort_rows_by_column(RowRefs& rows, std::size_t column) {
    std::stable_sort(rows.begin(), rows.end(),
                     [column](const Row& a, const Row& b) { return a[column] < b[column]; });
}

std::vector<std::uint32_t> row_column(const RowRefs& rows, std::size_t column) {
    std::vector<std::uint32_t> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        out.push_back(row[column]);
    }
    return out;
}

std::string dbc_string_at(const dbc::Dbc& table, const Row& row, std::size_t column) {
    return assets::normalize_asset_path(dbc::string_at(table, row[column]));
}

void drop_empty_layers(std::vector<SkinLayer>& layers) {
    std::erase_if(layers, [](const SkinLayer& layer) { return layer.path.empty(); });
}

// The fetcher's error passes through unchanged; the bare table name goes to read_dbc along with
// the bytes.
tl::expected<dbc::Dbc, assets::Error> load_table(const Fetch& fetch, std::string_view name) {
    auto bytes = fetch(fmt::format("dbfilesclient/{}.dbc", name));
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    return dbc::read_dbc(name, *bytes);
}

tl::expected<CharacterTables, assets::Error> load_character_tables(const Fetch& fetch) {
    CharacterTables tables;
    auto sections = load_table(fetch, "charsections");
    if (!sections) {
        return tl::unexpected(sections.error());
    }
    auto hair = load_table(fetch, "charhairgeosets");
    if (!hair) {
        return tl::unexpected(hair.error());
    }
    auto facial = load_table(fetch, "characterfacialhairstyles");
    if (!facial) {
        return tl::unexpected(facial.error());
    }
    return CharacterTables{std::move(*sections), std::move(*hair), std::move(*facial)};
}

tl::expected<CharacterAppearance, assets::Error> assemble_character(const Character& character,
                                                                    const Fetch& fetch) {
    auto tables = load_character_tables(fetch);
    if (!tables) {
        return tl::unexpected(tables.error());
    }
    // The tables die when this function returns. That is fine for the result, which holds its own
    // strings and numbers and no row views.
    return assemble_from_tables(character, *tables);
}

tl::expected<CharacterAppearance, assets::Error> assemble_from_tables(const Character& character,
                                                                      const CharacterTables& tables) {
    // All three checks run before the loop starts; the first failing one, in this order, supplies
    // the error.
    for (auto checked : {check_rows(tables.sections, "charsections", SECTION_CELLS),
                         check_rows(tables.hair_geosets, "charhairgeosets", HAIR_CELLS),
                         check_rows(tables.facial_styles, "characterfacialhairstyles", FACIAL_CELLS)}) {
        if (!checked) {
            return tl::unexpected(checked.error());
        }
    }
    const dbc::Dbc& sections = tables.sections;
    const std::uint32_t r = character.race.id;
    // The tables' sex column holds 0 for male and 1 for female.
    const std::uint32_t s = character.female ? 1 : 0;
    CharacterAppearance out;

    // The options, each filtered by the ones resolved before it.
    std::vector<std::uint32_t> skins = distinct_section_values(
        sections, r, s, SKIN, SEC_COLOUR, [](const Row& row) { return row[SEC_VARIATION] == 0; });
    // Options must be resolved in the order below: the skin value filters the faces and the hair
    // value filters the hair colours. Moving one up would filter by a value not known yet.
    Resolved skin = resolve(character.options[0], skins);

    // Only faces that exist in the chosen skin colour count, so changing the skin can change the
    // number of faces and with it the face a raw option wraps to.
    std::vector<std::uint32_t> faces = distinct_section_values(
        sections, r, s, FACE, SEC_VARIATION, [&](const Row& row) { return row[SEC_COLOUR] == skin.value; });
    Resolved face = resolve(character.options[1], faces);

    RowRefs hair_rows = rows_for_race_sex(tables.hair_geosets, HAIR_RACE, HAIR_SEX, r, s);
    // Sorted by style so that option indices run in ascending style order whatever the table's
    // order. Equal styles are not merged here, unlike the section values.
    sort_rows_by_column(hair_rows, HAIR_STYLE);
    std::vector<std::uint32_t> hairs = row_column(hair_rows, HAIR_STYLE);
    Resolved hair = resolve(character.options[2], hairs);

    // Hair colours come from the section table, filtered by the style number found in the hair
    // table. If no row matches, the colour falls back to 0.
    std::vector<std::uint32_t> hair_colours = distinct_section_values(
        sections, r, s, HAIR, SEC_COLOUR, [&](const Row& row) { return row[SEC_VARIATION] == hair.value; });
    Resolved hair_colour = resolve(character.options[3], hair_colours);

    RowRefs facial_rows = rows_for_race_sex(tables.facial_styles, FACIAL_RACE, FACIAL_SEX, r, s);
    sort_rows_by_column(facial_rows, FACIAL_STYLE);
    std::vector<std::uint32_t> facials = row_column(facial_rows, FACIAL_STYLE);
    Resolved facial = resolve(character.options[4], facials);

    out.option_counts = {skins.size(), faces.size(), hairs.size(), hair_colours.size(), facials.size()};
    // These are indices, not table values, so they can be compared with the counts above.
    out.options = {skin.index, face.index, hair.index, hair_colour.index, facial.index};

    // Texture names of the five sections.
    auto s0 = section_textures(sections, r, s, SKIN, 0, skin.value);
    auto s1 = section_textures(sections, r, s, FACE, face.value, skin.value);
    // Facial hair takes its colour from the hair colour, not from the skin.
    auto s2 = section_textures(sections, r, s, FACIAL_HAIR, facial.value, hair_colour.value);
    auto s3 = section_textures(sections, r, s, HAIR, hair.value, hair_colour.value);
    auto s4 = section_textures(sections, r, s, FIFTH, 0, skin.value);
    // The skin texture is the base the other body layers are drawn on, so nothing can be composed
    // without it. Other missing textures only lose their layer.
    if (s0[0].empty()) {
        return tl::unexpected(fmt::format("no skin for {}", display_name(character)));
    }

    std::vector<SkinLayer>& body = out.texture_groups[BODY_GROUP];
    // The order is the drawing order, with the base first. Later layers share positions with
    // earlier ones: at (0, 192) the face comes first, then facial hair, then the hair section's
    // second texture.
    body = {
        {s0[0], 0, 0},   {s1[0], 0, 192}, {s1[1], 0, 160},  {s2[0], 0, 192}, {s2[1], 0, 160},
        {s3[1], 0, 192}, {s3[2], 0, 160}, {s4[0], 128, 96}, {s4[1], 128, 0},
    };
    // The base was checked above, so it stays first after the removal. The hair and extra groups
    // have no such check and can end up empty.
    drop_empty_layers(body);
    out.texture_groups[HAIR_GROUP] = {{s3[0], 0, 0}};
    out.texture_groups[EXTRA_GROUP] = {{s0[1], 0, 0}};
    drop_empty_layers(out.texture_groups[HAIR_GROUP]);
    drop_empty_layers(out.texture_groups[EXTRA_GROUP]);

    // Geosets: hair style in entry 0, facial hair in 1..3, entry 7 always 2.
    for (const Row& row : hair_rows) {
        if (row[HAIR_STYLE] == hair.value) {
            std::uint16_t value = low16(row[HAIR_GEOSET]);
            // A cell of 0 becomes 1, so entry 0 selects submesh 1 instead of submesh 0. With no
            // matching row the entry keeps its default, also 1.
            out.geosets[0].value = value == 0 ? 1 : value;
            break;
        }
    }
    for (const Row& row : facial_rows) {
        if (row[FACIAL_STYLE] == facial.value) {
            // Cells count from 0 while the values start at 1: a cell of 3 gives value 4, which in
            // entry 1 is submesh 104.
            out.geosets[1].value = low16(row[FACIAL_GEOSET_1] + 1);
            // Entries 2 and 3 read columns 8 and 7, in that crossed order; the constants' names
            // carry the mapping.
            out.geosets[2].value = low16(row[FACIAL_GEOSET_2] + 1);
            out.geosets[3].value = low16(row[FACIAL_GEOSET_3] + 1);
            break;
        }
    }
    // Selects submesh 702 whatever the character; the entries not set here keep their default of
    // enabled with value 1.
    out.geosets[7].value = 2;

    out.model_path = model_path(character);
    return out;
}

// Matches the member defaults of Character, so a default-constructed one compares equal to it.
Character default_character() { return Character{RACES[3], {}, true}; }

std::string_view sex_name(bool female) { return female ? "Female" : "Male"; }

std::string display_name(const Character& character) {
    return fmt::format("{} {}", character.race.name, sex_name(character.female));
}

// The key and sex each appear twice, for example "character/nightelf/female/nightelffemale.m2".
std::string model_path(const Character& character) {
    std::string_view sex = character.female ? "female" : "male";
    return fmt::format("character/{0}/{1}/{0}{1}.m2", character.race.key, sex);
}

}  // namespace character
