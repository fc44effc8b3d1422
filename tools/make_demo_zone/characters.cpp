// Character tables and models of the demo zone: the four client tables the appearance
// and the animation menu read, every texture they name, and one model per race and sex
// the viewer offers (eight races, two sexes).
#include <cctype>

#include "bytes.hpp"
#include "character_files.hpp"
#include "demo.hpp"

namespace demo {
namespace chars {

// Entries are positional and must follow the member order of RaceSpec. The id fills the race
// columns and seeds the texture noise, so changing it alters both. The key must be the folder in
// lower case ("nightelf" for "NightElf"), or models and textures land in different directories;
// the texture code also compares it with "tauren" and "scourge". The two colour lists, skin then
// hair, are indexed by the colour numbers used in the file names.
const std::array<RaceSpec, 8> RACES{{
    {"human",
     "Human",
     1,
     {1.9f, 1.75f},
     1.0f,
     1.0f,
     1.0f,
     Ears::Small,
     false,
     false,
     {{{233, 196, 170}, {196, 150, 120}, {140, 96, 68}}},
     {{{30, 25, 20}, {110, 70, 40}, {220, 190, 110}, {160, 50, 30}}}},
    {"orc",
     "Orc",
     2,
     {2.05f, 1.85f},
     1.25f,
     1.0f,
     1.08f,
     Ears::Pointed,
     false,
     false,
     {{{96, 140, 70}, {120, 150, 80}, {80, 110, 60}}},
     {{{20, 20, 20}, {90, 60, 40}, {130, 130, 130}, {150, 40, 30}}}},
    {"dwarf",
     "Dwarf",
     3,
     {1.35f, 1.25f},
     1.4f,
     1.2f,
     1.0f,
     Ears::Small,
     false,
     false,
     {{{235, 190, 165}, {205, 160, 130}, {170, 120, 95}}},
     {{{60, 40, 25}, {170, 90, 40}, {225, 200, 140}, {200, 200, 200}}}},
    {"nightelf",
     "NightElf",
     4,
     {2.35f, 2.15f},
     0.95f,
     0.95f,
     1.0f,
     Ears::Long,
     false,
     true,
     {{{150, 120, 190}, {120, 100, 170}, {170, 150, 210}}},
     {{{40, 60, 140}, {200, 200, 220}, {30, 120, 90}, {120, 40, 140}}}},
    {"scourge",
     "Scourge",
     5,
     {1.8f, 1.7f},
     0.8f,
     1.0f,
     1.05f,
     Ears::Small,
     false,
     true,
     {{{170, 175, 160}, {140, 150, 140}, {185, 170, 150}}},
     {{{90, 90, 90}, {20, 20, 25}, {80, 60, 40}, {230, 230, 230}}}},
    {"tauren",
     "Tauren",
     6,
     {2.7f, 2.4f},
     1.5f,
     1.15f,
     1.05f,
     Ears::Cow,
     true,
     false,
     {{{120, 90, 60}, {80, 60, 45}, {190, 170, 150}}},
     {{{60, 40, 25}, {25, 20, 20}, {235, 230, 220}, {190, 160, 110}}}},
    {"gnome",
     "Gnome",
     7,
     {0.95f, 0.9f},
     1.0f,
     1.45f,
     0.95f,
     Ears::Big,
     false,
     false,
     {{{245, 210, 190}, {225, 185, 165}, {200, 160, 140}}},
     {{{220, 90, 160}, {230, 200, 120}, {80, 150, 220}, {240, 240, 240}}}},
    {"troll",
     "Troll",
     8,
     {2.3f, 2.15f},
     1.0f,
     1.0f,
     1.25f,
     Ears::Wide,
     false,
     false,
     {{{80, 150, 170}, {100, 130, 160}, {90, 160, 120}}},
     {{{200, 60, 40}, {60, 140, 200}, {40, 160, 80}, {220, 220, 220}}}},
}};

namespace {

// Holds for 0 to 99: 7 gives "07" and 12 gives "12", but 100 would start with a character past
// '9'. The braces matter, since parentheses would read the first value as a repeat count.
std::string two_digits(int n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// "Character\Orc\Female\OrcFemale"
std::string sex_stem(const RaceSpec& race, bool female) {
    const std::string sex(sex_word(female));
    const std::string folder(race.folder);
    return "Character\\" + folder + "\\" + sex + "\\" + folder + sex;
}

// Without the sex in the path, files built on this stem are shared by males and females and
// written once per race.
std::string race_stem(const RaceSpec& race) { return "Character\\" + std::string(race.folder) + "\\"; }

std::string_view lower_or_upper(bool upper) { return upper ? "Upper" : "Lower"; }

}  // namespace

// Capitalised for the texture names; model_path() lowers it. The view refers to a literal, so it
// stays valid after the return.
std::string_view sex_word(bool female) { return female ? "Female" : "Male"; }

// Orc, female, colour 2 gives "Character\Orc\Female\OrcFemaleSkin00_02.blp". The tables and the
// texture writer both call these name functions, so a change here reaches both and they keep
// agreeing.
std::string skin_texture(const RaceSpec& race, bool female, int colour) {
    return sex_stem(race, female) + "Skin00_" + two_digits(colour) + ".blp";
}
std::string extra_skin_texture(const RaceSpec& race, bool female, int colour) {
    return sex_stem(race, female) + "Skin00_" + two_digits(colour) + "_Extra.blp";
}
// The closing "_00" is fixed, as one drawing of a face serves every skin colour.
std::string face_texture(const RaceSpec& race, bool female, int face, bool upper) {
    return sex_stem(race, female) + "Face" + std::string(lower_or_upper(upper)) + two_digits(face) +
           "_00.blp";
}
// Uses the male stem whatever the caller, since females have markings instead. Style comes before
// colour: style 3, colour 1 ends in "03_01.blp".
std::string facial_texture(const RaceSpec& race, int style, int colour, bool upper) {
    return sex_stem(race, false) + "Facial" + std::string(lower_or_upper(upper)) + two_digits(style) + "_" +
           two_digits(colour) + ".blp";
}
std::string markings_texture(const RaceSpec& race, int style) {
    return sex_stem(race, true) + "Markings" + two_digits(style) + ".blp";
}
std::string hair_texture(const RaceSpec& race, int colour) {
    return race_stem(race) + "Hair00_" + two_digits(colour) + ".blp";
}
// For a troll, colour 1, upper: "Character\Troll\ScalpUpperHair00_01.blp".
std::string scalp_texture(const RaceSpec& race, int colour, bool upper) {
    return race_stem(race) + "Scalp" + std::string(lower_or_upper(upper)) + "Hair00_" + two_digits(colour) +
           ".blp";
}
std::string underwear_texture(const RaceSpec& race, bool female, bool torso) {
    return sex_stem(race, female) + (torso ? "NakedTorsoSkin00_00.blp" : "NakedPelvisSkin00_00.blp");
}
// Written only for races whose eye_glow is set, so check that flag before using the name.
std::string eye_glow_texture(const RaceSpec& race) {
    return race_stem(race) + std::string(race.folder) + "EyeGlow.blp";
}

// Turns a client name into the path its file is written under: "Character\Orc\Hair00_01.blp"
// becomes "character/orc/hair00_01.blp".
std::string game_path(std::string_view client_name) {
    std::string path;
    for (const char c : client_name) {
        // The cast to unsigned char is required, because tolower is undefined for negative values,
        // which a plain char can hold.
        path.push_back(c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return path;
}

// A female night elf gives "character/nightelf/female/nightelffemale.m2", the directory her skin
// textures also go to.
std::string model_path(const RaceSpec& race, bool female) {
    const std::string sex = game_path(sex_word(female));
    const std::string key(race.key);
    return "character/" + key + "/" + sex + "/" + key + sex + ".m2";
}

}  // namespace chars

// The texture step joins its threads and rethrows a failure before returning, so an error there
// leaves no models written. The models then follow one by one, male before female for each race.
void write_character_files(const std::filesystem::path& out) {
    chars::write_character_tables(out);
    chars::write_character_textures(out);
    for (const chars::RaceSpec& race : chars::RACES) {
        for (const bool female : {false, true}) {
            write_file(out, chars::model_path(race, female), chars::build_character_model(race, female));
        }
    }
}

}  // namespace demo
