// The sky's colours and fog from the light tables, and the thread that loads them.
#include <bit>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "world/lighting/lighting.hpp"
#include "world/scene/scene.hpp"
#include "base/text.hpp"

namespace lighting {

namespace {

constexpr std::uint32_t KALIMDOR_MAP_ID = 1;
// The tables store positions, radii and the fog distance multiplied by this.
constexpr float TABLE_SCALE = 36.0f;

constexpr std::uint32_t KEY_TIME = 1440;  // the band time the zone is shown at
constexpr std::uint32_t MAX_KEYS = 16;
constexpr std::size_t KEY_TIMES_COLUMN = 2;
constexpr std::size_t KEY_VALUES_COLUMN = 18;

// Cells a row must have: the light's parameters id sits in column 7; a band row
// holds 16 key times and 16 key values after its id and count.
constexpr std::size_t LIGHT_CELLS = 8;
constexpr std::size_t BAND_CELLS = KEY_VALUES_COLUMN + MAX_KEYS;

// Integer band of each sky colour, in the order of Sky::colors.
constexpr std::array<std::uint32_t, SKY_COLOR_COUNT> COLOR_BANDS = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 14, 15};

constexpr std::uint32_t FOG_END_BAND = 0;
constexpr std::uint32_t FOG_START_FACTOR_BAND = 1;
constexpr float DEFAULT_FOG_START_FACTOR = 0.25f;

float cell_float(std::uint32_t cell) { return std::bit_cast<float>(cell); }

// A table whose rows are too short for what is read from them counts as damaged,
// so the default sky stays rather than a half-read one.
std::optional<std::string> check_row_cells(const dbc::Dbc& table, std::string_view name, std::size_t needed) {
    for (const auto& row : table.rows) {
        if (row.size() < needed) {
            return fmt::format("{}: rows of {} cells, {} needed", name, row.size(), needed);
        }
    }
    return std::nullopt;
}

}  // namespace

engine::Color band_color(std::uint32_t value) {
    return engine::Color::srgb(static_cast<float>((value >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(value & 0xFF) / 255.0f);
}

tl::expected<std::uint32_t, std::string> pick_light_params(const dbc::Dbc& light) {
    std::optional<std::uint32_t> default_params;
    std::optional<std::uint32_t> local_params;
    float nearest = 0.0f;
    for (const auto& row : light.rows) {
        if (row.size() < LIGHT_CELLS || row[1] != KALIMDOR_MAP_ID) {
            continue;
        }
        float x = cell_float(row[2]) / TABLE_SCALE;
        float y = cell_float(row[3]) / TABLE_SCALE;
        float z = cell_float(row[4]) / TABLE_SCALE;
        if (x == 0.0f && y == 0.0f && z == 0.0f) {
            default_params = row[7];
            continue;
        }
        // The centre in scene axes, placed like a model placement.
        glm::vec3 p = scene::from_placement({x, y, z});
        float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        float radius = cell_float(row[6]) / TABLE_SCALE;
        // Only a light whose reach covers the origin counts; on a tie the earlier stays.
        if (radius > distance && (!local_params || distance < nearest)) {
            local_params = row[7];
            nearest = distance;
        }
    }
    if (local_params) {
        return *local_params;
    }
    if (default_params) {
        return *default_params;
    }
    return tl::make_unexpected(std::string("no light for Kalimdor"));
}

std::optional<std::uint32_t> band_value(std::uint32_t params, const dbc::Dbc& table, std::uint32_t stride,
                                        std::uint32_t band) {
    std::uint32_t id = (params - 1) * stride + band + 1;  // wraps like the tables' own arithmetic
    for (const auto& row : table.rows) {
        if (row.empty() || row[0] != id) {
            continue;
        }
        if (row.size() < KEY_TIMES_COLUMN) {
            return std::nullopt;
        }
        std::size_t keys = std::min(row[1], MAX_KEYS);
        if (keys == 0 || row.size() < KEY_VALUES_COLUMN + keys) {
            return std::nullopt;
        }
        for (std::size_t k = keys; k-- > 0;) {
            if (row[KEY_TIMES_COLUMN + k] <= KEY_TIME) {
                return row[KEY_VALUES_COLUMN + k];
            }
        }
        return row[KEY_VALUES_COLUMN];
    }
    return std::nullopt;
}

Sky sky_from_bands(std::uint32_t params, const dbc::Dbc& int_bands, const dbc::Dbc& float_bands) {
    Sky sky;
    std::optional<std::uint32_t> end = band_value(params, float_bands, FLOAT_BAND_STRIDE, FOG_END_BAND);
    sky.fog_end = end ? cell_float(*end) / TABLE_SCALE : DEFAULT_FOG_END;
    std::optional<std::uint32_t> factor =
        band_value(params, float_bands, FLOAT_BAND_STRIDE, FOG_START_FACTOR_BAND);
    sky.fog_start = sky.fog_end * (factor ? cell_float(*factor) : DEFAULT_FOG_START_FACTOR);
    for (std::size_t i = 0; i < SKY_COLOR_COUNT; ++i) {
        std::optional<std::uint32_t> value = band_value(params, int_bands, INT_BAND_STRIDE, COLOR_BANDS[i]);
        sky.colors[i] = value ? band_color(*value) : engine::Color::linear_rgb(0.0f, 0.0f, 0.0f);
    }
    return sky;
}

tl::expected<Sky, std::string> load_sky() {
    auto light = dbc::load_dbc("light");
    if (!light) {
        return tl::make_unexpected(light.error());
    }
    if (auto damaged = check_row_cells(*light, "light", LIGHT_CELLS)) {
        return tl::make_unexpected(*damaged);
    }
    auto params = pick_light_params(*light);
    if (!params) {
        return tl::make_unexpected(params.error());
    }
    text::print_line(fmt::format("[lighting] light params {}", *params));
    auto int_bands = dbc::load_dbc("lightintband");
    if (!int_bands) {
        return tl::make_unexpected(int_bands.error());
    }
    auto float_bands = dbc::load_dbc("lightfloatband");
    if (!float_bands) {
        return tl::make_unexpected(float_bands.error());
    }
    for (auto [table, name] :
         {std::pair{&*int_bands, "lightintband"}, std::pair{&*float_bands, "lightfloatband"}}) {
        if (auto damaged = check_row_cells(*table, name, BAND_CELLS)) {
            return tl::make_unexpected(*damaged);
        }
    }
    return sky_from_bands(*params, *int_bands, *float_bands);
}

void sky_thread(pending::Cell<Sky> cell) {
    auto sky = load_sky();
    if (!sky) {
        text::print_line(fmt::format("[lighting] failed to load sky colours: {}", sky.error()));
        return;
    }
    cell.put(*sky);
}

}  // namespace lighting
