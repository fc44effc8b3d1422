// The light tables: a default light for the map, a local light around the zone's
// centre that the game picks, and lights it must pass over. Each light's bands hold
// keys for night, day and evening; the game shows the day key (time 1440).
#include <array>

#include "bytes.hpp"
#include "demo.hpp"

namespace demo {

namespace {

constexpr std::uint32_t KALIMDOR = 1;
constexpr float TABLE_SCALE = 36.0f;  // the tables store positions and radii × 36
// The game-world point at the scene origin, and the mirror of light centres.
constexpr float ORIGIN_X = 10311.3f, ORIGIN_Y = 832.463f, ORIGIN_Z = 1326.41f;
constexpr float MIRROR = 17066.666f;

constexpr std::uint32_t LIGHT_FIELDS = 15;  // id, map, centre, inner and outer radius, 8 params ids
constexpr std::uint32_t BAND_FIELDS = 34;   // id, key count, 16 times, 16 values
constexpr std::uint32_t INT_STRIDE = 18;
constexpr std::uint32_t FLOAT_STRIDE = 6;

constexpr std::uint32_t DEFAULT_PARAMS = 1;  // the map's default light
constexpr std::uint32_t ZONE_PARAMS = 2;     // the local light over the zone
constexpr std::uint32_t FAR_PARAMS = 3;      // a local light that does not reach the zone

constexpr std::uint32_t NIGHT = 0, DAY = 1200, EVENING = 2000;  // key times, half-minutes

// One light row whose centre lies at scene (sx, sy, sz).
std::vector<std::uint32_t> light_row(std::uint32_t id, std::uint32_t map, float sx, float sy, float sz,
                                     float radius, std::uint32_t params) {
    float x = MIRROR - ORIGIN_Y - sx, y = sy + ORIGIN_Z, z = MIRROR - ORIGIN_X - sz;
    std::vector<std::uint32_t> row(LIGHT_FIELDS, 0);
    row[0] = id;
    row[1] = map;
    row[2] = float_cell(x * TABLE_SCALE);
    row[3] = float_cell(y * TABLE_SCALE);
    row[4] = float_cell(z * TABLE_SCALE);
    row[5] = float_cell(radius * 0.5f * TABLE_SCALE);
    row[6] = float_cell(radius * TABLE_SCALE);
    row[7] = params;
    return row;
}

// The default light's row: its centre is all zeros.
std::vector<std::uint32_t> default_light_row(std::uint32_t id, std::uint32_t params) {
    std::vector<std::uint32_t> row(LIGHT_FIELDS, 0);
    row[0] = id;
    row[1] = KALIMDOR;
    row[7] = params;
    return row;
}

std::vector<std::uint32_t> band_row(std::uint32_t id, const std::vector<std::array<std::uint32_t, 2>>& keys) {
    std::vector<std::uint32_t> row(BAND_FIELDS, 0);
    row[0] = id;
    row[1] = static_cast<std::uint32_t>(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        row[2 + k] = keys[k][0];
        row[18 + k] = keys[k][1];
    }
    return row;
}

// The day colours of the zone's light, by integer band (0x00RRGGBB).
constexpr std::array<std::uint32_t, INT_STRIDE> ZONE_DAY = {
    0xFFF0D0,  // 0 sun
    0x606878,  // 1 ambient
    0x2850C8,  // 2 sky top
    0x4878D8,  // 3
    0x70A0E0,  // 4
    0x98C0E8,  // 5
    0xB8D4EC,  // 6 horizon
    0xA8C0D8,  // 7 fog
    0, 0, 0, 0, 0, 0,
    0x183850,  // 14 ocean
    0x204860,  // 15
    0x306070,  // 16 water
    0x407080,  // 17
};

void add_light_bands(DbcWriter& ints, DbcWriter& floats, std::uint32_t params,
                     const std::array<std::uint32_t, INT_STRIDE>& day, float fog_end, float fog_start_factor) {
    for (std::uint32_t band = 0; band < INT_STRIDE; ++band) {
        std::uint32_t id = (params - 1) * INT_STRIDE + band + 1;
        ints.add_row(band_row(id, {{NIGHT, 0x101020}, {DAY, day[band]}, {EVENING, 0x803020}}));
    }
    std::uint32_t end_id = (params - 1) * FLOAT_STRIDE + 1;
    floats.add_row(band_row(end_id, {{NIGHT, float_cell(100.0f * TABLE_SCALE)}, {DAY, float_cell(fog_end * TABLE_SCALE)}}));
    floats.add_row(band_row(end_id + 1, {{DAY, float_cell(fog_start_factor)}, {EVENING, float_cell(0.9f)}}));
}

}  // namespace

void write_light_files(const std::filesystem::path& out) {
    DbcWriter light(LIGHT_FIELDS);
    light.add_row(light_row(1, 0, 0, 0, 0, 5000, 9));  // another map's light
    light.add_row(default_light_row(2, DEFAULT_PARAMS));
    light.add_row(light_row(3, KALIMDOR, 2000, 0, -1500, 400, FAR_PARAMS));
    light.add_row(light_row(4, KALIMDOR, 60, 20, 40, 1500, ZONE_PARAMS));
    write_file(out, "dbfilesclient/light.dbc", light.build());

    DbcWriter ints(BAND_FIELDS);
    DbcWriter floats(BAND_FIELDS);
    std::array<std::uint32_t, INT_STRIDE> grey{};
    grey.fill(0x707070);
    add_light_bands(ints, floats, DEFAULT_PARAMS, grey, 300.0f, 0.5f);
    add_light_bands(ints, floats, ZONE_PARAMS, ZONE_DAY, 420.0f, 0.25f);
    add_light_bands(ints, floats, FAR_PARAMS, grey, 200.0f, 0.5f);
    write_file(out, "dbfilesclient/lightintband.dbc", ints.build());
    write_file(out, "dbfilesclient/lightfloatband.dbc", floats.build());
}

}  // namespace demo
