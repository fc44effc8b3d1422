// The client tables of the character: "charsections" (the textures of skin, faces,
// facial hair, hair and underwear per race, sex, variation and colour),
// "charhairgeosets" (hair style -> hair geoset), "characterfacialhairstyles" (facial
// style -> beard, mustache and sideburn geosets) and "animationdata" (animation names).
#include <string_view>

#include "bytes.hpp"
#include "character_files.hpp"

namespace demo::chars {
namespace {

// Section numbers of "charsections".
enum Section : std::uint32_t { SKIN = 0, FACE = 1, FACIAL_HAIR = 2, HAIR = 3, UNDERWEAR = 4 };
constexpr std::uint32_t NPC_ONLY = 1;  // rows with this flag are not offered to players

// Row cells are unsigned and braced lists reject a plain int variable as narrowing, so counters
// pass through here. Callers hand in counts and loop indices, which start at zero or above.
std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

// Gathers the rows of all races into one table, so row ids run on from one race and sex to the
// next.
class Sections {
public:
    // Ten columns, matching the cells add() lists: id, race, sex, section, variation, colour,
    // three textures and flags.
    Sections() : table_(10) {}

    // The views often point at temporary strings made in the call, valid only until it returns, so
    // they go into the table here and must not be kept.
    void add(const RaceSpec& race, bool female, Section section, int variation, int colour,
             std::string_view a, std::string_view b = {}, std::string_view c = {}, std::uint32_t flags = 0) {
        // The id is the number of rows already present plus one: the first row gets 1, the second
        // 2. Reordering the calls therefore renumbers rows.
        table_.add_row({u(static_cast<int>(table_.row_count()) + 1), race.id, female ? 1u : 0u, section,
                        u(variation), u(colour), table_.add_string(a), table_.add_string(b),
                        table_.add_string(c), flags});
    }
    Bytes build() const { return table_.build(); }

private:
    DbcWriter table_;
};

// Adds every section row for one race and sex. The rows for non-player characters take the index
// just past the last one offered, so they never share a key with a player's choice.
void add_sections(Sections& t, const RaceSpec& race, bool female) {
    for (int colour = 0; colour < SKIN_COLOURS; ++colour) {
        t.add(race, female, SKIN, 0, colour, skin_texture(race, female, colour),
              extra_skin_texture(race, female, colour));
    }
    // A skin colour kept for non-player characters.
    t.add(race, female, SKIN, 0, SKIN_COLOURS, skin_texture(race, female, 0), {}, {}, NPC_ONLY);
    // A row is needed for each pair of face and skin colour, yet face_texture() takes no colour,
    // so all colours of a face name the same two files.
    for (int colour = 0; colour < SKIN_COLOURS; ++colour) {
        for (int face = 0; face < FACES; ++face) {
            t.add(race, female, FACE, face, colour, face_texture(race, female, face, false),
                  face_texture(race, female, face, true));
        }
    }
    // Variation FACES is one past the last face offered; it borrows the lower texture of face 0
    // and has no upper one.
    t.add(race, female, FACE, FACES, 0, face_texture(race, female, 0, false), {}, {}, NPC_ONLY);
    for (int colour = 0; colour < HAIR_COLOURS; ++colour) {
        if (female) {
            // Style 0 is a plain face and gets no row. The markings ignore hair colour, so each
            // colour repeats the same file under its own key.
            for (int style = 1; style < FEMALE_FACIAL_STYLES; ++style) {
                t.add(race, female, FACIAL_HAIR, style, colour, markings_texture(race, style));
            }
        } else {
            for (int style = 1; style < MALE_FACIAL_STYLES; ++style) {
                // Only style 3 has an upper texture, because write_race_textures() draws the
                // sideburns for that style alone; naming one for another style would point at a
                // file that is not written.
                t.add(race, female, FACIAL_HAIR, style, colour, facial_texture(race, style, colour, false),
                      style == 3 ? facial_texture(race, style, colour, true) : std::string{});
            }
        }
    }
    for (int style = 0; style < HAIR_STYLES; ++style) {
        for (int colour = 0; colour < HAIR_COLOURS; ++colour) {
            // Hair and scalp files depend on race and colour only, so all styles and both sexes
            // share them.
            t.add(race, female, HAIR, style, colour, hair_texture(race, colour),
                  scalp_texture(race, colour, false), scalp_texture(race, colour, true));
        }
    }
    for (int colour = 0; colour < SKIN_COLOURS; ++colour) {
        // The same cloth serves all skin colours. The torso piece is named for females only, as it
        // is drawn only for them.
        t.add(race, female, UNDERWEAR, 0, colour, underwear_texture(race, female, false),
              female ? underwear_texture(race, true, true) : std::string{});
    }
}

Bytes char_sections() {
    Sections table;
    for (const RaceSpec& race : RACES) {
        for (const bool female : {false, true})
            add_sections(table, race, female);
    }
    return table.build();
}

// id, race, sex, hair style, geoset, shows the scalp. Geoset 0 stands for the bare scalp,
// which the model draws as geoset 1.
Bytes hair_geosets() {
    DbcWriter table(6);
    for (const RaceSpec& race : RACES) {
        for (const bool female : {false, true}) {
            const auto& geosets = female ? FEMALE_HAIR_GEOSETS : MALE_HAIR_GEOSETS;
            for (int style = 0; style < HAIR_STYLES; ++style) {
                const std::uint32_t geoset = geosets[static_cast<std::size_t>(style)];
                // Only male style 0 is bald: its listed geoset is replaced by 0 and the last
                // column becomes 1. Female style 0 keeps its listed geoset and a 0 there.
                const bool bare = !female && style == 0;
                table.add_row({u(static_cast<int>(table.row_count()) + 1), race.id, female ? 1u : 0u,
                               u(style), bare ? 0u : geoset, bare ? 1u : 0u});
            }
        }
    }
    return table.build();
}

// race, sex, facial style, three unused geoset columns, then beard, mustache and sideburns.
Bytes facial_hair_styles() {
    // No id column here: race, sex and style together identify a row.
    DbcWriter table(9);
    for (const RaceSpec& race : RACES) {
        // Unlike the texture rows, these include style 0, so a clean face has its geosets listed
        // too.
        for (int style = 0; style < MALE_FACIAL_STYLES; ++style) {
            const FacialGeosets& g = MALE_FACIAL[static_cast<std::size_t>(style)];
            table.add_row({race.id, 0, u(style), 0, 0, 0, g.beard, g.mustache, g.sideburns});
        }
        for (int style = 0; style < FEMALE_FACIAL_STYLES; ++style) {
            // Female styles are painted on through the markings textures, so their geoset columns
            // stay 0.
            table.add_row({race.id, 1, u(style), 0, 0, 0, 0, 0, 0});
        }
    }
    return table.build();
}

// id, name, weapon flags, body flags, flags, fallback, behaviour id, behaviour tier.
Bytes animation_data() {
    struct Animation {
        std::uint32_t id;
        std::string_view name;
        std::uint32_t fallback;
    };
    // The size must match the entries: a smaller one fails to compile, a larger one adds zeroed
    // rows with id 0. Fallbacks chain through ids: Run (5) leads to Walk (4), Walk to Stand (0),
    // and Stand to itself, so whoever follows them must stop there.
    constexpr std::array<Animation, 18> ANIMATIONS{{
        {0, "Stand", 0},
        {1, "Death", 0},
        {2, "Spell", 0},
        {3, "Stop", 0},
        {4, "Walk", 0},
        {5, "Run", 4},
        {6, "Dead", 0},
        {7, "Rise", 0},
        {8, "StandWound", 0},
        {9, "CombatWound", 0},
        {10, "CombatCritical", 0},
        {11, "ShuffleLeft", 4},
        {12, "ShuffleRight", 4},
        {13, "Walkbackwards", 4},
        {14, "Stun", 0},
        {15, "HandsClosed", 0},
        {16, "AttackUnarmed", 0},
        {69, "EmoteDance", 0},
    }};
    DbcWriter table(8);
    // Rows carry the animation's own id rather than a running number, which keeps the gap between
    // 16 and 69.
    for (const Animation& a : ANIMATIONS)
        table.add_row({a.id, table.add_string(a.name), 0, 0, 0, a.fallback, a.id, 0});
    return table.build();
}

}  // namespace

// The texture names inside charsections keep backslashes and capitals, while these output paths
// are already in the form game_path() gives.
void write_character_tables(const std::filesystem::path& out) {
    write_file(out, "dbfilesclient/charsections.dbc", char_sections());
    write_file(out, "dbfilesclient/charhairgeosets.dbc", hair_geosets());
    write_file(out, "dbfilesclient/characterfacialhairstyles.dbc", facial_hair_styles());
    write_file(out, "dbfilesclient/animationdata.dbc", animation_data());
}

}  // namespace demo::chars
