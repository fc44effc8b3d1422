// What the character files agree on: the eight races with their body measures and
// colours, the appearance choices the tables offer, the texture names the tables and
// the models spell (client spelling: mixed case, backslashes) and the animation
// sequences every model carries. Shared by characters.cpp and the character_*.cpp files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace demo::chars {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

enum class Ears { Small, Pointed, Long, Wide, Big, Cow };

struct RaceSpec {
    std::string_view key;  // "nightelf": folder and file stem of the model path
    std::string_view folder;  // "NightElf": the spelling inside tables and models
    std::uint32_t id = 0;  // race id of the client tables
    std::array<float, 2> height{};  // male, female: model units from the soles to the crown
    float bulk = 1.0f;  // width of torso and limbs
    float head = 1.0f;  // head size
    float arms = 1.0f;  // arm length
    Ears ears = Ears::Small;
    bool horns = false;
    bool eye_glow = false;  // glowing eyes drawn with a texture file of the model's own
    std::array<Rgb, 3> skins{};
    std::array<Rgb, 4> hairs{};
};

// The races in race-id order.
extern const std::array<RaceSpec, 8> RACES;

// Appearance choices per race and sex.
inline constexpr int SKIN_COLOURS = 3;  // plus one NPC-only colour the player never gets
inline constexpr int FACES = 3;
inline constexpr int HAIR_STYLES = 4;
inline constexpr int HAIR_COLOURS = 4;
inline constexpr int MALE_FACIAL_STYLES = 4;
inline constexpr int FEMALE_FACIAL_STYLES = 3;

// Hair geometry per style (the geoset value of the hair group), male and female.
inline constexpr std::array<std::uint16_t, HAIR_STYLES> MALE_HAIR_GEOSETS{1, 2, 4, 3};
inline constexpr std::array<std::uint16_t, HAIR_STYLES> FEMALE_HAIR_GEOSETS{3, 2, 5, 1};

// Facial geometry per male facial style: the three facial groups' values minus one
// (0: nothing), in the client table's column order: beard, mustache, sideburns.
struct FacialGeosets {
    std::uint16_t beard = 0, mustache = 0, sideburns = 0;
};
inline constexpr std::array<FacialGeosets, MALE_FACIAL_STYLES> MALE_FACIAL{
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 1}}};

// One animation sequence of every character model.
struct Sequence {
    std::uint16_t id = 0;  // animationdata id
    std::uint16_t variation = 0;
    std::uint32_t duration = 0;  // milliseconds
    float speed = 0.0f;  // movement speed, units per second
};
inline constexpr std::array<Sequence, 7> SEQUENCES{{
    {0, 0, 2000, 0.0f},  // Stand
    {0, 1, 3000, 0.0f},  // Stand, looking around
    {1, 0, 1500, 0.0f},  // Death
    {4, 0, 1000, 2.5f},  // Walk
    {5, 0, 700, 7.0f},  // Run
    {13, 0, 1000, 2.0f},  // Walkbackwards
    {69, 0, 2000, 0.0f},  // EmoteDance
}};
// Sequence i spans [i * SEQUENCE_SPACING, i * SEQUENCE_SPACING + duration] on the timeline.
inline constexpr std::uint32_t SEQUENCE_SPACING = 4000;

// Texture names in client spelling. `sex` is "Male" or "Female".
std::string_view sex_word(bool female);
std::string skin_texture(const RaceSpec& race, bool female, int colour);
std::string extra_skin_texture(const RaceSpec& race, bool female, int colour);
std::string face_texture(const RaceSpec& race, bool female, int face, bool upper);
std::string facial_texture(const RaceSpec& race, int style, int colour, bool upper);  // male
std::string markings_texture(const RaceSpec& race, int style);  // female
std::string hair_texture(const RaceSpec& race, int colour);
std::string scalp_texture(const RaceSpec& race, int colour, bool upper);
std::string underwear_texture(const RaceSpec& race, bool female, bool torso);
std::string eye_glow_texture(const RaceSpec& race);

// Where the game fetches a name from: lower case, forward slashes.
std::string game_path(std::string_view client_name);

// The model path the game fetches: "character/{key}/{sex}/{key}{sex}.m2", lower case.
std::string model_path(const RaceSpec& race, bool female);

// The writers, each for every race and sex; paths below `out`.
void write_character_tables(const std::filesystem::path& out);
void write_character_textures(const std::filesystem::path& out);
std::vector<std::uint8_t> build_character_model(const RaceSpec& race, bool female);

}  // namespace demo::chars
