// The light tables: "light" with the default light of each continent, one local light
// around the origin (the one the game picks) and one far away that does not reach it,
// and the colour and fog bands of their parameters.
#include <array>
#include <cstdint>

#include "bytes.hpp"
#include "demo.hpp"
#include "layout.hpp"

namespace demo {

namespace {

using namespace layout;

constexpr std::uint32_t LIGHT_FIELDS = 15;  // id, map, centre, two radii, eight parameter sets
constexpr std::uint32_t BAND_FIELDS = 34;  // id, key count, 16 times, 16 values
constexpr std::uint32_t INT_BANDS = 18;
constexpr std::uint32_t FLOAT_BANDS = 6;
constexpr float STORED = 36.0f;  // positions, radii and fog distances are stored times 36

constexpr std::uint32_t MAP_EASTERN_KINGDOMS = 0;
constexpr std::uint32_t MAP_KALIMDOR = 1;
constexpr std::uint32_t PARAMS_EASTERN_KINGDOMS = 1;
constexpr std::uint32_t PARAMS_KALIMDOR = 2;
constexpr std::uint32_t PARAMS_ORIGIN = ZONE_LIGHT_PARAMS;
constexpr std::uint32_t PARAMS_FAR = 4;  // a local light that does not reach the origin

// The local light around the origin: its centre as an offset from the origin, and radii.
constexpr double LIGHT_NORTH = 30, LIGHT_WEST = -20;
constexpr float LIGHT_INNER = 150, LIGHT_OUTER = 400;

// Times of day of the band keys, in half minutes: midnight, morning, noon, evening.
constexpr std::array<std::uint32_t, 4> KEY_TIMES{0, 720, 1440, 2160};

using Rgb = std::array<std::uint8_t, 3>;

// Noon colours of the 18 colour bands: sun, ambient, five sky dome stops from the top
// down, fog, then the sun and cloud bands, ocean near and far, river near and far.
using Palette = std::array<Rgb, INT_BANDS>;
constexpr Palette ORIGIN_NOON{{{255, 240, 205},
                               {112, 116, 132},
                               {38, 92, 188},
                               {78, 136, 212},
                               {118, 166, 222},
                               {156, 192, 230},
                               {186, 208, 232},
                               {172, 198, 226},
                               {255, 250, 230},
                               {255, 236, 190},
                               {255, 220, 160},
                               {235, 240, 250},
                               {200, 210, 225},
                               {150, 160, 180},
                               {28, 78, 110},
                               {18, 50, 88},
                               {36, 98, 108},
                               {26, 70, 88}}};
constexpr Palette KALIMDOR_NOON{{{250, 226, 180},
                                 {120, 110, 100},
                                 {70, 100, 150},
                                 {110, 140, 180},
                                 {150, 170, 196},
                                 {180, 190, 200},
                                 {200, 200, 196},
                                 {196, 186, 170},
                                 {255, 240, 210},
                                 {255, 220, 170},
                                 {250, 200, 140},
                                 {230, 226, 220},
                                 {200, 196, 190},
                                 {150, 146, 140},
                                 {40, 80, 100},
                                 {30, 56, 80},
                                 {50, 96, 100},
                                 {36, 70, 80}}};
constexpr Palette EASTERN_NOON{{{230, 230, 230},
                                {100, 100, 110},
                                {60, 80, 130},
                                {90, 110, 150},
                                {120, 140, 170},
                                {150, 160, 180},
                                {170, 176, 186},
                                {160, 166, 176},
                                {240, 240, 240},
                                {230, 220, 200},
                                {220, 200, 170},
                                {220, 220, 220},
                                {190, 190, 190},
                                {140, 140, 140},
                                {30, 60, 90},
                                {20, 40, 70},
                                {40, 80, 90},
                                {30, 60, 70}}};

std::uint32_t rgb_cell(Rgb c, float k) {
    auto ch = [k](std::uint8_t v) { return static_cast<std::uint32_t>(static_cast<float>(v) * k + 0.5f); };
    return ch(c[0]) << 16 | ch(c[1]) << 8 | ch(c[2]);
}

// One band row: four keys through the day, brightest at noon.
std::vector<std::uint32_t> band_row(std::uint32_t id, const std::array<std::uint32_t, 4>& values) {
    std::vector<std::uint32_t> row(BAND_FIELDS, 0);
    row[0] = id;
    row[1] = static_cast<std::uint32_t>(KEY_TIMES.size());
    for (std::size_t k = 0; k < KEY_TIMES.size(); ++k) {
        row[2 + k] = KEY_TIMES[k];
        row[18 + k] = values[k];
    }
    return row;
}

void colour_bands(DbcWriter& table, std::uint32_t params, const Palette& noon) {
    for (std::uint32_t band = 0; band < INT_BANDS; ++band) {
        const Rgb& c = noon[band];
        table.add_row(band_row((params - 1) * INT_BANDS + band + 1, {rgb_cell(c, 0.25f), rgb_cell(c, 0.8f),
                                                                     rgb_cell(c, 1.0f), rgb_cell(c, 0.7f)}));
    }
}

// Fog distance (stored times 36) and the share of it where fog starts, then the other
// float bands (glow, cloud density, and two unused) kept plain.
void fog_bands(DbcWriter& table, std::uint32_t params, float fog_end, float fog_start_share) {
    std::array<std::array<float, 4>, FLOAT_BANDS> bands{{
        {fog_end * 0.5f * STORED, fog_end * 0.9f * STORED, fog_end * STORED, fog_end * 0.8f * STORED},
        {0.1f, 0.25f, fog_start_share, 0.25f},
        {0.2f, 0.6f, 1.0f, 0.6f},
        {0.3f, 0.4f, 0.5f, 0.4f},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
    }};
    for (std::uint32_t band = 0; band < FLOAT_BANDS; ++band) {
        const auto& v = bands[band];
        table.add_row(band_row((params - 1) * FLOAT_BANDS + band + 1,
                               {float_cell(v[0]), float_cell(v[1]), float_cell(v[2]), float_cell(v[3])}));
    }
}

std::vector<std::uint32_t> light_row(std::uint32_t id, std::uint32_t map, std::array<float, 3> centre,
                                     float inner, float outer, std::uint32_t params) {
    std::vector<std::uint32_t> row{id,
                                   map,
                                   float_cell(centre[0] * STORED),
                                   float_cell(centre[1] * STORED),
                                   float_cell(centre[2] * STORED),
                                   float_cell(inner * STORED),
                                   float_cell(outer * STORED)};
    row.resize(LIGHT_FIELDS, params);  // the same parameters for every weather
    return row;
}

}  // namespace

void write_light_files(const std::filesystem::path& out) {
    DbcWriter light(LIGHT_FIELDS);
    light.add_row(light_row(1, MAP_EASTERN_KINGDOMS, {0, 0, 0}, 0, 0, PARAMS_EASTERN_KINGDOMS));
    light.add_row(light_row(2, MAP_KALIMDOR, {0, 0, 0}, 0, 0, PARAMS_KALIMDOR));
    // A light's centre is mirrored against the map's edge like a model placement.
    std::array<float, 3> centre{static_cast<float>(MAP_EDGE - (ORIGIN_Y + LIGHT_WEST)),
                                static_cast<float>(ORIGIN_Z),
                                static_cast<float>(MAP_EDGE - (ORIGIN_X + LIGHT_NORTH))};
    light.add_row(light_row(3, MAP_KALIMDOR, centre, LIGHT_INNER, LIGHT_OUTER, PARAMS_ORIGIN));
    std::array<float, 3> far{static_cast<float>(MAP_EDGE - (ORIGIN_Y - 1500)), static_cast<float>(ORIGIN_Z),
                             static_cast<float>(MAP_EDGE - (ORIGIN_X + 2000))};
    light.add_row(light_row(4, MAP_KALIMDOR, far, 200, 400, PARAMS_FAR));
    write_file(out, "dbfilesclient/light.dbc", light.build());

    DbcWriter colours(BAND_FIELDS);
    colour_bands(colours, PARAMS_EASTERN_KINGDOMS, EASTERN_NOON);
    colour_bands(colours, PARAMS_KALIMDOR, KALIMDOR_NOON);
    colour_bands(colours, PARAMS_ORIGIN, ORIGIN_NOON);
    colour_bands(colours, PARAMS_FAR, EASTERN_NOON);
    write_file(out, "dbfilesclient/lightintband.dbc", colours.build());

    DbcWriter fog(BAND_FIELDS);
    fog_bands(fog, PARAMS_EASTERN_KINGDOMS, 400, 0.3f);
    fog_bands(fog, PARAMS_KALIMDOR, 500, 0.25f);
    fog_bands(fog, PARAMS_ORIGIN, 700, 0.35f);
    fog_bands(fog, PARAMS_FAR, 300, 0.5f);
    write_file(out, "dbfilesclient/lightfloatband.dbc", fog.build());
}

}  // namespace demo
