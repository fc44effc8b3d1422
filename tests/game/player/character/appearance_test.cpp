// Assembling a character's appearance from hand-made character tables: option
// wrapping, the section filters, texture layers, the fifth section and geosets.
#include <gtest/gtest.h>

#include "character_model.hpp"
#include "player/character/character.hpp"

namespace character {
namespace {

using demo::DbcWriter;

// These two values fill the race and sex columns of the rows below; a sex column of 0 means male,
// as in the extra hair row of the geoset test.
constexpr std::uint32_t NE = 4;  // Night Elf
constexpr std::uint32_t F = 1;  // female

// Builds the bytes and parses them with the real DBC reader, so the tests work on tables that went
// through the same parsing as loaded ones. A table that cannot be read fails the test and comes
// back empty, which lets the test run on without touching a missing value.
dbc::Dbc table(const DbcWriter& t) {
    auto read = dbc::read_dbc("test", t.build());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : dbc::Dbc{};
}

// Tables with everything a Night Elf Female needs, to be varied per test.
struct Tables {
    // The numbers are columns per row. Hair rows hold race, sex, style and geoset in columns 1 to
    // 4; facial rows hold race, sex and style in columns 0 to 2 and their geoset values in columns
    // 6 to 8.
    DbcWriter sections{10}, hair{5}, facial{9};

    // A "charsections" row of the Night Elf Female.
    void section(std::uint32_t section, std::uint32_t variation, std::uint32_t colour, std::string_view t1,
                 std::string_view t2 = "", std::string_view t3 = "", std::uint32_t flags = 0) {
        // Texture names are stored as string block offsets in columns 6 to 8, and the flags land
        // in column 9. An empty name stands for a texture the row does not have.
        sections.add_row({0, NE, F, section, variation, colour, sections.add_string(t1),
                          sections.add_string(t2), sections.add_string(t3), flags});
    }
    // Rebuilds all three tables on each call, so rows added after an earlier call are seen by the
    // next one.
    CharacterTables loaded() const { return {table(sections), table(hair), table(facial)}; }
};

// The options are, in order, skin colour, face, hair style, hair colour and facial style. They are
// indexes into the choices found in the tables, not the style or colour numbers in the rows.
Character night_elf(std::array<std::int32_t, 5> options = {}) { return Character{RACES[3], options, true}; }

// For tests that expect success: an error fails the test with its text, and the empty appearance
// returned then makes the later checks fail too. Tests of refusals call assemble_from_tables
// directly.
CharacterAppearance assemble(const Tables& t, const Character& c) {
    auto out = assemble_from_tables(c, t.loaded());
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : CharacterAppearance{};
}

// The smallest tables that assemble without an error, as a skin texture is required. With colours
// 0 to 4 the option index and the colour number are the same.
Tables five_skins() {
    Tables t;
    for (std::uint32_t colour = 0; colour < 5; ++colour) {
        t.section(0, 0, colour, "skin" + std::to_string(colour) + ".blp");
    }
    return t;
}

// Wrapping is a modulo that never goes negative, unlike the C++ remainder. With five choices -6
// gives 4, where -6 % 5 is -1; INT32_MIN leaves remainder -3, which becomes 2. The extremes also
// catch an overflow while the value is being made positive.
TEST(CharacterAppearance, WrapsOptionValuesIntoTheirChoices) {
    struct Case {
        std::int32_t raw;
        std::int32_t applied;
    } cases[] = {{-1, 4}, {5, 0}, {7, 2}, {-6, 4}, {INT32_MIN, 2}, {INT32_MAX, 2}};
    Tables t = five_skins();
    for (const Case& c : cases) {
        CharacterAppearance a = assemble(t, night_elf({c.raw, 0, 0, 0, 0}));
        EXPECT_EQ(a.options[0], c.applied) << c.raw;
        EXPECT_EQ(a.option_counts[0], 5u);
        EXPECT_EQ(a.texture_groups[0].front().path, "skin" + std::to_string(c.applied) + ".blp");
    }
}

TEST(CharacterAppearance, OptionWithoutChoicesResolvesToZeroForTheNextFilter) {
    Tables t = five_skins();
    // Faces exist only for skin colour 0; the skin option has choices, faces use colour 0.
    t.section(1, 3, 0, "face3.blp");
    // Colour 2 does not match the resolved skin colour 0, so this row is no choice. That leaves
    // one face, and the raw face option 5 wraps to 0.
    t.section(1, 1, 2, "face1_colour2.blp");
    // No hair rows: the hair option has no choices, so hair colours are those of style 0.
    t.section(3, 0, 6, "hair_style0_colour6.blp");
    // Style 9 is not the fallback style 0, so this row is left out and hair colour 11 wraps to 0
    // over the single row that remains.
    t.section(3, 9, 7, "hair_style9.blp");
    CharacterAppearance a = assemble(t, night_elf({0, 5, 3, 11, -4}));
    EXPECT_EQ(a.option_counts, (std::array<std::size_t, 5>{5, 1, 0, 1, 0}));
    EXPECT_EQ(a.options, (std::array<std::int32_t, 5>{0, 0, 0, 0, 0}));
    EXPECT_EQ(a.texture_groups[1], (std::vector<SkinLayer>{{"hair_style0_colour6.blp", 0, 0}}));
    EXPECT_EQ(a.texture_groups[0][1], (SkinLayer{"face3.blp", 0, 192}));
}

// Colours are collected as sorted distinct values: rows 3, 1, 3 give the choices 1 and 3, so
// option 1 means colour 3. Where several rows share the chosen colour, the first in table order
// supplies the texture.
TEST(CharacterAppearance, SkinAndHairColourChoicesAreDistinctValues) {
    Tables t;
    t.section(0, 0, 3, "a.blp");
    t.section(0, 0, 1, "b.blp");
    t.section(0, 0, 3, "c.blp");
    t.section(0, 1, 8, "not_variation_0.blp");
    // The only hair row has style 2, so hair option 0 resolves to style 2. The section 3 rows are
    // then matched by that style number, not by the option index 0.
    t.hair.add_row({0, NE, F, 2, 5});
    t.section(3, 2, 4, "h4.blp");
    t.section(3, 2, 4, "h4_again.blp");
    t.section(3, 2, 0, "h0.blp");
    CharacterAppearance a = assemble(t, night_elf({1, 0, 0, 1, 0}));
    EXPECT_EQ(a.option_counts[0], 2u);  // colours 1 and 3
    EXPECT_EQ(a.texture_groups[0].front().path, "a.blp");  // first row of colour 3
    EXPECT_EQ(a.option_counts[3], 2u);  // colours 0 and 4
    EXPECT_EQ(a.texture_groups[1].front().path, "h4.blp");
}

TEST(CharacterAppearance, RowsWithColumnNineSetAreNeverUsed) {
    Tables t = five_skins();
    // Without the flag this row would be the first face and would be picked by option 0; the count
    // of 1 shows that it is dropped before choices are counted.
    t.section(1, 0, 0, "flagged_face.blp", "", "", 1);
    t.section(1, 1, 0, "face1.blp");
    CharacterAppearance a = assemble(t, night_elf());
    EXPECT_EQ(a.option_counts[1], 1u);
    EXPECT_EQ(a.texture_groups[0][1].path, "face1.blp");
}

// The order of the layers matters as much as their positions, since the comparison is of whole
// vectors. Names are expected in lower case with forward slashes. The second skin name goes to
// group 2 and the first hair name to group 1, while the third names of the skin and fifth section
// rows are not used.
TEST(CharacterAppearance, BodyLayersComeInTheirOrderWithTheFifthSection) {
    Tables t;
    t.section(0, 0, 0, "Skin\\Base.BLP", "Extra.blp", "unused.blp");
    t.section(1, 0, 0, "face_lower.blp", "face_upper.blp");
    t.facial.add_row({NE, F, 0, 0, 0, 0, 0, 0, 0});
    t.section(2, 0, 0, "facial_lower.blp", "facial_upper.blp");
    t.hair.add_row({0, NE, F, 0, 0});
    t.section(3, 0, 0, "hair.blp", "scalp_lower.blp", "scalp_upper.blp");
    t.section(4, 0, 0, "fifth_a.blp", "fifth_b.blp", "fifth_c.blp");
    CharacterAppearance a = assemble(t, night_elf());
    EXPECT_EQ(a.texture_groups[0], (std::vector<SkinLayer>{{"skin/base.blp", 0, 0},
                                                           {"face_lower.blp", 0, 192},
                                                           {"face_upper.blp", 0, 160},
                                                           {"facial_lower.blp", 0, 192},
                                                           {"facial_upper.blp", 0, 160},
                                                           {"scalp_lower.blp", 0, 192},
                                                           {"scalp_upper.blp", 0, 160},
                                                           {"fifth_a.blp", 128, 96},
                                                           {"fifth_b.blp", 128, 0}}));
    EXPECT_EQ(a.texture_groups[1], (std::vector<SkinLayer>{{"hair.blp", 0, 0}}));
    EXPECT_EQ(a.texture_groups[2], (std::vector<SkinLayer>{{"extra.blp", 0, 0}}));
    EXPECT_EQ(a.model_path, "character/nightelf/female/nightelffemale.m2");
}

TEST(CharacterAppearance, EmptyAndOutOfBlockNamesDropTheirLayers) {
    Tables t;
    // The name is added before measuring so that the string block already has its final size. With
    // no rows yet, everything after the 20-byte header is string block, and adding the same name
    // again below must not make it grow.
    t.sections.add_string("skin.blp");
    // Column 7 of the skin row points exactly at the end of the string block.
    auto block_end = static_cast<std::uint32_t>(t.sections.build().size() - 20);
    t.sections.add_row({0, NE, F, 0, 0, 0, t.sections.add_string("skin.blp"), block_end, 0, 0});
    CharacterAppearance a = assemble(t, night_elf());
    EXPECT_EQ(a.texture_groups[0].size(), 1u);
    EXPECT_TRUE(a.texture_groups[1].empty());
    EXPECT_TRUE(a.texture_groups[2].empty());
}

TEST(CharacterAppearance, NoSkinTextureFailsWithTheRaceAndSex) {
    Tables t;
    t.section(0, 0, 0, "");
    t.section(1, 0, 0, "face.blp");
    // The sex is part of the row filter, so the female's rows do not help the male. In the second
    // call the face row alone is not enough either: a skin name is what decides.
    auto out = assemble_from_tables(Character{RACES[3], {}, false}, t.loaded());
    // The male has no rows at all; the female's skin row has an empty name.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "no skin for Night Elf Male");
    out = assemble_from_tables(night_elf(), t.loaded());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "no skin for Night Elf Female");
}

TEST(CharacterAppearance, GeosetValuesComeFromTheHairAndFacialRows) {
    Tables t = five_skins();
    t.hair.add_row({0, NE, F, 4, 7});
    // Style 1 sorts before style 4 although its row comes later, so the hair choices are 1, 4, 4.
    // Unlike colours, repeated styles stay separate choices.
    t.hair.add_row({0, NE, F, 1, 0});  // geoset 0 counts as 1
    t.hair.add_row({0, NE, F, 4, 9});  // same style again: a second choice
    t.hair.add_row({0, NE, 0, 1, 3});  // male
    t.facial.add_row({NE, F, 2, 0, 0, 0, 10, 20, 30});
    // Each facial value is raised by one and kept in 16 bits, so 0xFFFF wraps to 0. Columns 6, 7
    // and 8 feed entries 1, 3 and 2: 10, 20, 30 become 11, 31, 21 in entry order.
    t.facial.add_row({NE, F, 0, 0, 0, 0, 0xFFFF, 1, 2});
    struct Case {
        std::array<std::int32_t, 5> options;
        std::array<std::uint16_t, 4> first_four;
        std::size_t hair_count;
    } cases[] = {
        {{0, 0, 0, 0, 0}, {1, 0, 3, 2}, 3},  // style 1 (geoset 0 -> 1); facial style 0
        {{0, 0, 1, 0, 1}, {7, 11, 31, 21}, 3},  // style 4, first row of it; facial style 2
        {{0, 0, 2, 0, 1}, {7, 11, 31, 21}, 3},  // the second style-4 choice takes the first row
    };
    for (const Case& c : cases) {
        CharacterAppearance a = assemble(t, night_elf(c.options));
        for (std::size_t g = 0; g < 4; ++g) {
            EXPECT_EQ(a.geosets[g].value, c.first_four[g]) << "entry " << g;
        }
        EXPECT_EQ(a.option_counts[2], c.hair_count);
        // Entries from 4 on do not depend on the rows: they have the value 1, except entry 7,
        // which has 2.
        for (std::size_t g = 4; g < GEOSET_COUNT; ++g) {
            EXPECT_EQ(a.geosets[g], (GeosetChoice{1, std::uint16_t(g == 7 ? 2 : 1)})) << "entry " << g;
        }
    }
}

// There are no hair or facial rows here, so the first four entries fall back to 1 instead of
// failing the assembly.
TEST(CharacterAppearance, MissingGeosetRowsGiveOne) {
    CharacterAppearance a = assemble(five_skins(), night_elf());
    for (std::size_t g = 0; g < 4; ++g) {
        EXPECT_EQ(a.geosets[g].value, 1);
    }
}

TEST(CharacterAppearance, RefusesTablesWithRowsTooShort) {
    Tables t = five_skins();
    // The narrow table is well formed and reads without error; the refusal comes from the check of
    // the column count during assembly. The reader was given the name "test", so the table name in
    // the message comes from assemble_from_tables.
    t.hair = DbcWriter{4};
    t.hair.add_row({0, NE, F, 1});  // four cells, five needed
    auto out = assemble_from_tables(night_elf(), t.loaded());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "charhairgeosets: rows have 4 cells, 5 needed");
}

// Tables are fetched one after another and the first error is passed on unchanged. The list of
// paths shows that the facial table is not asked for once the hair table has failed.
TEST(CharacterAppearance, ATableThatCannotBeLoadedIsTheResult) {
    Tables t = five_skins();
    std::vector<std::string> asked;
    // The return type is spelled out because the two returns have different types, which a lambda
    // could not deduce.
    Fetch fetch = [&](std::string_view path) -> tl::expected<assets::Bytes, assets::Error> {
        asked.emplace_back(path);
        if (path == "dbfilesclient/charsections.dbc")
            return t.sections.build();
        return tl::unexpected(std::string(path) + ": not found");
    };
    auto out = assemble_character(night_elf(), fetch);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "dbfilesclient/charhairgeosets.dbc: not found");
    EXPECT_EQ(asked, (std::vector<std::string>{"dbfilesclient/charsections.dbc",
                                               "dbfilesclient/charhairgeosets.dbc"}));
}

}  // namespace
}  // namespace character
