// The demo zone's character files through the readers: every model parses with the
// skeleton, sequences, textures and embedded view the tool wrote; the four character
// tables hold the rows it wrote; and every texture the tables and models name is a BLP
// file whose first level decodes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "data/dbc/dbc.hpp"
#include "player/character/character.hpp"
#include "player/viewer/viewer.hpp"
#include "qel_blp/blp.hpp"
#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"
#include "zone_files.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using zone_files::read_table;

// Checks a generated set of character files by reading them back with the same parsers the game
// uses and comparing them with fixed expectations. The early tests take each model through the M2
// and skin readers and follow its indices from bone to vertex. The middle ones read the tables and
// decode the textures named by their rows and by the models. The viewer test joins both halves by
// building whole characters from the files, and the last test ties animation names to ids. Models
// are found by race key and sex, while table rows use race numbers 1 to 8 and sex 0 or 1.
struct Race {
    // Serves as both the folder name and the start of the file name, so it must match the files
    // exactly.
    std::string key;
    // Expected heights in model units, compared with the highest vertex and not with a stored
    // value.
    float male_height, female_height;
    // Such a model carries one more texture and one more submesh with id 0; both expectations are
    // extended from this flag.
    bool eye_glow;
};
const std::vector<Race> RACES = {
    {"human", 1.9f, 1.75f, false},    {"orc", 2.05f, 1.85f, false},  {"dwarf", 1.35f, 1.25f, false},
    {"nightelf", 2.35f, 2.15f, true}, {"scourge", 1.8f, 1.7f, true}, {"tauren", 2.7f, 2.4f, false},
    {"gnome", 0.95f, 0.9f, false},    {"troll", 2.3f, 2.15f, false},
};

std::string model_path(const Race& race, bool female) {
    const std::string sex = female ? "female" : "male";
    // For the human female this gives "character/human/female/humanfemale.m2".
    return "character/" + race.key + "/" + sex + "/" + race.key + sex + ".m2";
}

// The file's bytes stay beside the parsed model because the embedded skin is read out of them in a
// second step.
struct Parsed {
    Bytes bytes;
    qel_m2::M2Model model;
    qel_m2::SkinProfile skin;
};

Parsed parse_model(const std::string& path) {
    Parsed parsed;
    parsed.bytes = zone_files::read(path);
    qel_m2::Cursor cursor(parsed.bytes);
    auto file = qel_m2::parse_m2(cursor);
    if (!file) {
        // A function that returns a value cannot use the ASSERT macros, so it records a failure
        // and returns what it has. The test goes on with an empty model, and its own count checks
        // stop it.
        ADD_FAILURE() << path << ": " << file.error().message();
        return parsed;
    }
    EXPECT_EQ(file->kind, qel_m2::M2File::Kind::Legacy) << path;
    parsed.model = std::move(file->model);
    // Takes view 0, using both the parsed model and the raw bytes, so the model has to be in place
    // first.
    auto skin = qel_m2::extract_embedded_skin(parsed.model, parsed.bytes, 0);
    if (!skin) {
        ADD_FAILURE() << path << ": " << skin.error().message();
        return parsed;
    }
    parsed.skin = std::move(*skin);
    return parsed;
}

TEST(DemoCharacters, EveryModelHasTheSkeletonAndSequencesTheToolWrote) {
    for (const Race& race : RACES) {
        for (const bool female : {false, true}) {
            SCOPED_TRACE(model_path(race, female));
            const Parsed p = parse_model(model_path(race, female));
            const qel_m2::M2Model& m = p.model;
            EXPECT_EQ(m.header.version, 256u);
            ASSERT_EQ(m.bones.size(), 12u);
            EXPECT_EQ(m.bones[0].parent, -1);
            EXPECT_EQ(m.bones[11].parent, 2);  // the ponytail hangs from the head
            for (std::size_t i = 0; i < 11; ++i) {
                EXPECT_EQ(m.bones[i].rotation.timestamps.count, 63u) << i;  // 9 keys for each of 7 sequences
                // 65535 is no index into `global_sequences`, which has one entry: these bones
                // follow the playing sequence. Bone 11 points at entry 0 and loops every 2000 on
                // its own, whichever sequence plays.
                EXPECT_EQ(m.bones[i].rotation.global_sequence, 65535u) << i;
            }
            EXPECT_EQ(m.bones[11].rotation.global_sequence, 0u);
            EXPECT_EQ(m.global_sequences, std::vector<std::uint32_t>{2000});

            // Kept as an ordered list, so the order of the sequences is checked as well. Id 0
            // appears twice, told apart by its variation.
            std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
            for (const qel_m2::M2Sequence& s : m.sequences) {
                ids.emplace_back(s.id, s.variation);
                // Must come before the end is dereferenced in the next check.
                ASSERT_TRUE(s.end.has_value());
                EXPECT_GT(*s.end, s.start);
            }
            const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected{
                {0, 0}, {0, 1}, {1, 0}, {4, 0}, {5, 0}, {13, 0}, {69, 0}};
            EXPECT_EQ(ids, expected);

            float top = 0.0f;
            for (const qel_m2::M2Vertex& v : m.vertices) {
                top = std::max(top, v.position.z);
                // The four weights are added as ints, so the sum cannot wrap; 255 stands for full
                // weight.
                EXPECT_EQ(v.bone_weights[0] + v.bone_weights[1] + v.bone_weights[2] + v.bone_weights[3], 255);
            }
            const float height = female ? race.female_height : race.male_height;
            // Hair and ears may rise above the nominal height, so the band is wider upwards: a
            // human male of 1.9 may top out between 1.805 and 2.47. A model without vertices
            // leaves `top` at 0 and fails here.
            EXPECT_GT(top, height * 0.95f);
            EXPECT_LT(top, height * 1.3f);
        }
    }
}

TEST(DemoCharacters, EveryModelsViewDrawsItsGeosetsWithTheirTextures) {
    for (const Race& race : RACES) {
        for (const bool female : {false, true}) {
            SCOPED_TRACE(model_path(race, female));
            const Parsed p = parse_model(model_path(race, female));
            const qel_m2::M2Model& m = p.model;

            std::vector<std::uint8_t> kinds;
            for (const qel_m2::M2Texture& t : m.textures)
                kinds.push_back(t.kind);
            // The order counts. The kind 0 texture comes last, and the texture test below relies
            // on that when it reads the file name of the last entry.
            std::vector<std::uint8_t> expected_kinds{1, 6, 8};
            if (race.eye_glow)
                expected_kinds.push_back(0);
            EXPECT_EQ(kinds, expected_kinds);
            EXPECT_EQ(m.texture_lookup.size(), m.textures.size());
            EXPECT_EQ(m.materials.size(), 3u);

            // A multiset, because several submeshes share id 0 and a plain set would hide a
            // missing one.
            std::multiset<std::uint16_t> geosets;
            for (const qel_m2::SkinSubmesh& s : p.skin.submeshes)
                geosets.insert(s.id);
            std::multiset<std::uint16_t> expected{0, 0, 1, 2, 3, 702};
            expected.insert(female ? 5 : 4);
            if (race.eye_glow)
                expected.insert(0);
            // A male without glowing eyes therefore has 11 submeshes and a female 7; glowing eyes
            // add one to either.
            if (!female)
                expected.insert({102, 103, 202, 302});
            EXPECT_EQ(geosets, expected);

            ASSERT_EQ(p.skin.batches.size(), p.skin.submeshes.size());
            for (const qel_m2::SkinBatch& b : p.skin.batches) {
                // Asserted, not just expected, because the index is used three lines further down.
                ASSERT_LT(b.submesh_index, p.skin.submeshes.size());
                EXPECT_LT(b.texture_combo_index, m.texture_lookup.size());
                EXPECT_LT(b.material_index, m.materials.size());
                const qel_m2::SkinSubmesh& s = p.skin.submeshes[b.submesh_index];
                EXPECT_GT(s.index_count, 0u);
                EXPECT_EQ(s.index_count % 3, 0u);
                // The start is widened before adding, so the sum cannot wrap in a narrower type
                // and slip under the limit.
                ASSERT_LE(std::size_t{s.index_start} + s.index_count, p.skin.triangles.size());
                for (std::size_t i = s.index_start; i < std::size_t{s.index_start} + s.index_count; ++i) {
                    // Vertices are reached in two steps: a triangle entry selects a slot in
                    // `indices`, and that slot holds the vertex number. Each step is bounded
                    // before it is used for the next.
                    ASSERT_LT(p.skin.triangles[i], p.skin.indices.size());
                    ASSERT_LT(p.skin.indices[p.skin.triangles[i]], m.vertices.size());
                }
            }
        }
    }
}

// Every texture name in "charsections", and every model's own texture file, names a
// file of the zone that decodes; the composed skin is 256 x 256 with its full mip chain.
TEST(DemoCharacters, EveryNamedTextureDecodes) {
    const dbc::Dbc sections = read_table("charsections");
    std::set<std::string> names;
    for (const auto& row : sections.rows) {
        // Columns 6 to 8 hold offsets into the string block. A row need not use all three, so
        // empty names are skipped.
        for (std::size_t column = 6; column <= 8; ++column) {
            const std::string name = dbc::string_at(sections, row[column]);
            if (!name.empty())
                names.insert(assets::normalize_asset_path(name));
        }
    }
    for (const Race& race : RACES) {
        if (!race.eye_glow)
            continue;
        const Parsed p = parse_model(model_path(race, false));
        // The eye texture is the last one and names its file in the model itself; the name is
        // stored as bytes, hence the conversion to a string.
        const std::vector<std::uint8_t>& file_name = p.model.textures.back().filename;
        names.insert(assets::normalize_asset_path(std::string(file_name.begin(), file_name.end())));
    }
    // Guards the loop below, which would pass without checking anything if no names had been
    // collected.
    EXPECT_EQ(names.size(), 458u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes bytes = zone_files::read(name);
        auto image = qel_blp::load_blp(bytes);
        ASSERT_TRUE(image.has_value());
        auto level0 = qel_blp::blp_to_image(*image, 0);
        ASSERT_TRUE(level0.has_value());
        // Picks the full body skins by the end of their name and leaves out the "naked" pieces,
        // which share that ending. A side of 256 halves down to 1 in nine levels.
        if (name.ends_with("skin00_00.blp") && name.find("naked") == std::string::npos) {
            EXPECT_EQ(level0->width, 256u);
            EXPECT_EQ(level0->height, 256u);
            EXPECT_EQ(qel_blp::blp_image_count(*image), 9u);
        }
    }
}

TEST(DemoCharacters, TablesHoldTheRowsTheToolWrote) {
    struct Expected {
        std::string name;
        std::size_t rows, fields;
    };
    // Hair has 8 races * 2 sexes * 4 styles = 64 rows, and facial styles 8 * (4 male + 3 female) =
    // 56. A change in what a character may choose changes these numbers too.
    for (const Expected& e : std::vector<Expected>{{"charsections", 688, 10},
                                                   {"charhairgeosets", 64, 6},
                                                   {"characterfacialhairstyles", 56, 9},
                                                   {"animationdata", 18, 8}}) {
        SCOPED_TRACE(e.name);
        const dbc::Dbc table = read_table(e.name);
        EXPECT_EQ(table.rows.size(), e.rows);
        // Other tests index columns directly, so the width of the rows is what keeps those reads
        // in range.
        for (const auto& row : table.rows)
            ASSERT_EQ(row.size(), e.fields);
    }
}

// Per race and sex: three skin colours offered (a fourth is kept for non-player
// characters), three faces per colour, four hair styles and colours.
TEST(DemoCharacters, EveryRaceAndSexOffersSkinsFacesAndHair) {
    const dbc::Dbc sections = read_table("charsections");
    const dbc::Dbc hair = read_table("charhairgeosets");
    for (std::uint32_t race = 1; race <= 8; ++race) {
        for (std::uint32_t sex = 0; sex <= 1; ++sex) {
            SCOPED_TRACE(testing::Message() << "race " << race << " sex " << sex);
            std::set<std::uint32_t> skins, faces, hair_colours;
            std::size_t npc_rows = 0;
            for (const auto& row : sections.rows) {
                if (row[1] != race || row[2] != sex)
                    continue;
                // A nonzero column 9 marks rows that are not offered to players. They are counted
                // and skipped before the sets are filled, otherwise the fourth skin colour would
                // show up in `skins`.
                if (row[9] != 0) {
                    ++npc_rows;
                    continue;
                }
                // Column 3 is the kind of section: 0 for skins, 1 for faces, 3 for hair. Column 4
                // is the variation and column 5 the colour, so fixing one at 0 lists the choices
                // of the other.
                if (row[3] == 0 && row[4] == 0)
                    skins.insert(row[5]);
                if (row[3] == 1 && row[5] == 0)
                    faces.insert(row[4]);
                if (row[3] == 3 && row[4] == 0)
                    hair_colours.insert(row[5]);
            }
            EXPECT_EQ(skins, (std::set<std::uint32_t>{0, 1, 2}));
            EXPECT_EQ(faces, (std::set<std::uint32_t>{0, 1, 2}));
            EXPECT_EQ(hair_colours, (std::set<std::uint32_t>{0, 1, 2, 3}));
            // Counted for each race and sex, so a row marked by mistake fails here even if the
            // sets above still come out complete.
            EXPECT_EQ(npc_rows, 2u);
            const auto styles = std::count_if(hair.rows.begin(), hair.rows.end(), [&](const auto& row) {
                return row[1] == race && row[2] == sex;
            });
            EXPECT_EQ(styles, 4);
        }
    }
}

// Has the shape of fetcher the viewer takes and reads straight from the zone folder. The file is
// looked for first, so that a missing one reaches the viewer as an error it can report.
tl::expected<assets::Bytes, assets::Error> fetch_zone_file(std::string_view path) {
    if (!fs::is_regular_file(zone_files::ZONE / path))
        return tl::unexpected("missing " + std::string(path));
    return zone_files::read(std::string(path));
}

// The game's own builder makes every race and sex, in each of its first and last
// appearance choices, into a model with its parts, composed textures and animation menu.
TEST(DemoCharacters, TheViewerBuildsEveryRaceAndSex) {
    // Six names for seven sequences: the two with id 0 share the entry "Stand".
    const std::vector<std::string> menu{"Stand", "Death", "Walk", "Run", "Walkbackwards", "EmoteDance"};
    // This is the game's own race list, not the `RACES` of this test, so the names and order the
    // game uses are what is tried.
    for (const character::Race& race : character::RACES) {
        for (const bool female : {false, true}) {
            for (const std::int32_t option : {0, -1}) {
                // All five choices are set to the same value; -1 selects the last choice of each
                // list, however long it is.
                const character::Character c{race, {option, option, option, option, option}, female};
                SCOPED_TRACE(character::display_name(c) + (option == 0 ? " first" : " last"));
                const viewer::LoadResult model = viewer::build_character_model(c, fetch_zone_file);
                ASSERT_TRUE(model.has_value()) << model.error();
                // Skins and faces offer three each and the two hair lists four each, as the table
                // test finds. The last count is facial styles, where females have one fewer.
                const std::array<std::size_t, 5> counts{3, 3, 4, 4, female ? 3u : 4u};
                EXPECT_EQ(model->option_counts, counts);
                std::vector<std::string> names;
                for (const viewer::AnimationName& a : model->animations)
                    names.push_back(a.name);
                EXPECT_EQ(names, menu);
                // Body, belt, one hair style and the ears; glowing eyes; a beard for the last
                // male facial style (beard and sideburns).
                const bool glow = race.key == "nightelf" || race.key == "scourge";
                const std::size_t facial = !female && option == -1 ? 2 : 0;
                // A scourge male with the last choices has 4 + 1 + 2 = 7 parts; a human female has
                // 4 with either option.
                EXPECT_EQ(model->parts.size(), 4 + (glow ? 1u : 0u) + facial);
                // The eye texture is added after the fixed group textures and never takes one of
                // their places.
                EXPECT_EQ(model->textures.size(), viewer::GROUP_TEXTURES + (glow ? 1u : 0u));
                EXPECT_EQ(model->textures[0].width, 256u);
                EXPECT_GT(model->height, 0.5f);
            }
        }
    }
}

// The menu names every animation the models carry.
TEST(DemoCharacters, AnimationDataNamesEverySequence) {
    const dbc::Dbc table = read_table("animationdata");
    const std::vector<std::pair<std::uint32_t, std::string>> expected{
        {0, "Stand"}, {1, "Death"}, {4, "Walk"}, {5, "Run"}, {13, "Walkbackwards"}, {69, "EmoteDance"}};
    for (const auto& [id, name] : expected) {
        const auto row =
            std::find_if(table.rows.begin(), table.rows.end(), [&](const auto& r) { return r[0] == id; });
        // The iterator is dereferenced next, so a missing id has to stop the test here.
        ASSERT_NE(row, table.rows.end()) << id;
        // Column 1 is an offset into the string block, not text, so the lookup needs the table as
        // well as the row.
        EXPECT_EQ(dbc::string_at(table, (*row)[1]), name);
    }
}

}  // namespace
