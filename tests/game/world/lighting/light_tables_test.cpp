// Light tables to sky colours: the light choice, the band lookup, the colour order and
// fog fallbacks on tables built here, and the loader and sky thread on table files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <bit>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "support/temp_dir.hpp"
#include "world/lighting/lighting.hpp"

namespace {

using Row = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// Table cells are raw 32-bit words, so a float goes in as its bit pattern; converting the value
// instead would turn 0.5 into 0.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

dbc::Dbc table(std::vector<Row> rows) { return dbc::Dbc{std::move(rows), {}}; }

// A light row: id, map, centre (stored ×36), inner radius, outer radius (stored ×36), params.
Row light_row(std::uint32_t map, float x, float y, float z, float radius, std::uint32_t params) {
    // The id is 1 and the inner radius 0 in each row built here, so the tests tell rows apart by
    // params, cell 7. A row on map 1 with centre and radius 0 plays the default light.
    return {1, map, bits(x * 36.0f), bits(y * 36.0f), bits(z * 36.0f), 0, bits(radius * 36.0f), params};
}

// The game position whose scene position is `scene` (the light table's axes).
struct GamePos {
    float x, y, z;
};
GamePos game_at(float sx, float sy, float sz) {
    // Inverts the axis change in loader_distance: for sx = 100, x = 17066.666 - 832.463 - 100 =
    // 16134.203, and 17066.666 - x - 832.463 gives 100 back. The y axis is only shifted, while x
    // and z are also mirrored.
    return {17066.666f - 832.463f - sx, sy + 1326.41f, 17066.666f - 10311.3f - sz};
}

// The distance from the origin that the loader computes for a row's stored centre.
float loader_distance(const Row& row) {
    // Starts from the stored cells, not from the intended scene position, because multiplying and
    // dividing by 36 rounds. The edge case needs a distance equal to the loader's to the last bit.
    float x = std::bit_cast<float>(row[2]) / 36.0f;
    float y = std::bit_cast<float>(row[3]) / 36.0f;
    float z = std::bit_cast<float>(row[4]) / 36.0f;
    float px = 17066.666f - x - 832.463f, py = y - 1326.41f, pz = 17066.666f - z - 10311.3f;
    return std::sqrt(px * px + py * py + pz * pz);
}

// Sets the stored outer radius so that the loader reads exactly `radius`.
void set_exact_radius(Row& row, float radius) {
    float stored = radius * 36.0f;
    // radius * 36 / 36 may miss radius by a rounding step, so the stored value moves one float at
    // a time, up while the quotient is too small and down while it is too large. The search gives
    // up after 64 steps.
    for (int step = 0; step < 64 && stored / 36.0f != radius; ++step) {
        stored = std::nextafter(stored, stored / 36.0f < radius ? std::numeric_limits<float>::max() : 0.0f);
    }
    // A failed assertion returns from this helper before cell 6 is written, so the row then keeps
    // its old radius.
    ASSERT_EQ(stored / 36.0f, radius);
    row[6] = bits(stored);
}

// A band row: id, key count, 16 times, 16 values (34 cells).
Row band_row(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint32_t>> keys,
             std::optional<std::uint32_t> count = std::nullopt) {
    // Unused key slots stay 0. Key k has its time in cell 2 + k and its value in cell 18 + k, so
    // the loop must stop at 16: a seventeenth time would land on the first value. An explicit
    // count lets a row claim more or fewer keys than it was given.
    Row row(34, 0);
    row[0] = id;
    row[1] = count.value_or(static_cast<std::uint32_t>(keys.size()));
    for (std::size_t k = 0; k < keys.size() && k < 16; ++k) {
        row[2 + k] = keys[k].first;
        row[18 + k] = keys[k].second;
    }
    return row;
}

void expect_color(const engine::Color& c, engine::Color::Space space, float r, float g, float b,
                  float a = 1.0f) {
    // The components are compared as stored, without conversion, so equal numbers mean equal
    // colours only if the spaces agree too.
    EXPECT_EQ(c.space(), space);
    EXPECT_NEAR(c.r(), r, 1e-5f);
    EXPECT_NEAR(c.g(), g, 1e-5f);
    EXPECT_NEAR(c.b(), b, 1e-5f);
    EXPECT_NEAR(c.a(), a, 1e-5f);
}

TEST(BandValue, FindsTheRowByParamsStrideAndBand) {
    // params 3, stride 18, band 16: id 2 × 18 + 17 = 53; params 0 wraps around.
    auto t = table({band_row(52, {{0, 111}}), band_row(53, {{0, 222}}), band_row(53, {{0, 333}}),
                    band_row(0u - 18u + 5u + 1u, {{0, 444}})});
    EXPECT_EQ(lighting::band_value(3, t, 18, 16), 222u);  // the first row with the id
    // For params 0 the id is 0 - 18 + 5 + 1 = -12, which wraps to 4294967284; the lookup must use
    // unsigned arithmetic to find that row.
    EXPECT_EQ(lighting::band_value(0, t, 18, 5), 444u);
    // Band 17 asks for id 2 × 18 + 18 = 54, which no row has.
    EXPECT_EQ(lighting::band_value(3, t, 18, 17), std::nullopt);
}

TEST(BandValue, TakesTheLastKeyNotLaterThan1440ElseTheFirst) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sixteen_late;
    for (std::uint32_t k = 0; k < 16; ++k) {
        sixteen_late.push_back({2000 + k, 500 + k});
    }
    struct Case {
        const char* what;
        Row row;
        std::optional<std::uint32_t> value;
    };
    // The times 2000 to 2015 all lie after 1440, so with reading capped at 16 keys the first
    // value, 500, is the answer.
    Row count_twenty = band_row(1, sixteen_late, 20);
    // Reading a seventeenth key would take the first value (500) as its time and
    // return a cell past the values.
    count_twenty.resize(40, 999);
    // Position in the row decides, not the size of the time: with times 1000, 0, 2000 the key at 0
    // is the last one not later than 1440, so its value 20 is taken although 1000 is nearer to
    // 1440.
    const Case cases[] = {
        {"keys at 0, 1000 and 2000", band_row(1, {{0, 10}, {1000, 20}, {2000, 30}}), 20u},
        {"all keys after 1440", band_row(1, {{1500, 10}, {2000, 20}}), 10u},
        {"a key at exactly 1440 counts", band_row(1, {{100, 10}, {1440, 20}, {1441, 30}}), 20u},
        {"keys out of order: the last early one in table order",
         band_row(1, {{1000, 10}, {0, 20}, {2000, 30}}), 20u},
        {"a count of 20 reads 16 keys", count_twenty, 500u},
        {"no keys", band_row(1, {{0, 10}}, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        // Params 1, stride 6 and band 0 give id 0 × 6 + 0 + 1 = 1, the id of each case row.
        EXPECT_EQ(lighting::band_value(1, table({c.row}), 6, 0), c.value) << c.what;
    }
}

TEST(BandValue, ShortRowsGiveNoValueWithoutReadingPastThem) {
    Row three_keys_cut = band_row(1, {{0, 10}, {1000, 20}, {2000, 30}});
    three_keys_cut.resize(20);  // values of keys 2 and 3 missing
    // In turn: no count, four keys claimed but no times, one time but no value, and a cut row
    // ending at cell 19. That last row still holds the value of its key at 1000, yet nothing is
    // returned: a cut row is refused, not read as far as it goes.
    const Row rows[] = {{1}, {1, 4}, {1, 1, 0}, three_keys_cut};
    for (const Row& row : rows) {
        EXPECT_EQ(lighting::band_value(1, table({row}), 6, 0), std::nullopt) << row.size() << " cells";
    }
}

// 0xFF8040 splits into 255, 128 and 64, which over 255 give 1, 0.50196 and 0.25098. Alpha must be
// 1 for each top byte, so that byte is not taken as alpha.
TEST(BandColor, ReadsRedGreenBlueAndIgnoresTheTopByte) {
    for (std::uint32_t top : {0x00u, 0xABu, 0xFFu}) {
        expect_color(lighting::band_color(top << 24 | 0xFF8040u), engine::Color::Space::Srgb, 1.0f, 0.50196f,
                     0.25098f);
    }
}

TEST(PickLightParams, ChoosesTheNearestLocalLightThatReachesTheOrigin) {
    // Seen from the scene origin, near is 100 away and far is 300 away, so a radius of 400 covers
    // both and a radius of 50 reaches from neither.
    GamePos near = game_at(100, 0, 0), far = game_at(0, 0, -300), origin = game_at(0, 0, 0);
    Row at_edge = light_row(1, near.x, near.y, near.z, 0, 40);
    set_exact_radius(at_edge, loader_distance(at_edge));
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::uint32_t params;
    };
    // The default rows sit at game position 0, far from the scene origin, and have no reach, so
    // they can win only as the fallback. The light on map 0 is centred on the origin with radius
    // 400 and would win at distance 0 if the map were ignored.
    const Case cases[] = {
        {"local light beats the default",
         {light_row(1, 0, 0, 0, 0, 7), light_row(1, far.x, far.y, far.z, 400, 9)},
         9},
        {"light too small for its distance",
         {light_row(1, near.x, near.y, near.z, 50, 8), light_row(1, 0, 0, 0, 0, 7)},
         7},
        {"radius equal to the distance is not inside", {at_edge, light_row(1, 0, 0, 0, 0, 7)}, 7},
        {"nearer local light wins",
         {light_row(1, far.x, far.y, far.z, 400, 9), light_row(1, near.x, near.y, near.z, 400, 8)},
         8},
        {"equal distances: the earlier stays",
         {light_row(1, near.x, near.y, near.z, 400, 8), light_row(1, near.x, near.y, near.z, 400, 5)},
         8},
        {"two default rows: the later", {light_row(1, 0, 0, 0, 0, 7), light_row(1, 0, 0, 0, 0, 6)}, 6},
        {"other maps take no part",
         {light_row(0, origin.x, origin.y, origin.z, 400, 3), light_row(1, 0, 0, 0, 0, 7)},
         7},
    };
    for (const auto& c : cases) {
        auto params = lighting::pick_light_params(table(c.rows));
        ASSERT_TRUE(params) << c.what;
        EXPECT_EQ(*params, c.params) << c.what;
    }
}

TEST(PickLightParams, FailsWithoutAnyLightOfKalimdor) {
    GamePos far = game_at(0, 0, -300);
    // In turn: no rows, a default row on map 0, a light of radius 100 that is 300 away, and a
    // default-like row of 7 cells, which has no cell 7 to read params from.
    for (const auto& rows : {std::vector<Row>{}, std::vector<Row>{light_row(0, 0, 0, 0, 0, 7)},
                             std::vector<Row>{light_row(1, far.x, far.y, far.z, 100, 9)},
                             std::vector<Row>{Row{1, 1, 0, 0, 0, 0, 0}}}) {  // rows short of params
        auto params = lighting::pick_light_params(table(rows));
        ASSERT_FALSE(params);
        EXPECT_EQ(params.error(), "no light for Kalimdor");
    }
}

TEST(SkyFromBands, ReadsTheColoursInTheirBandOrder) {
    // Colour band b of params 2 holds 0x0000bb (b as blue); bands 8 to 13 are unused.
    std::vector<Row> rows;
    // Params 2 gives ids 18 + band + 1, here 19 to 36. Each value is its own band number, so a
    // colour read from the wrong band shows up as the wrong blue.
    for (std::uint32_t band = 0; band < 18; ++band) {
        if (band != 15) {  // the ocean's second colour is missing
            rows.push_back(band_row(18 + band + 1, {{0, band}}));
        }
    }
    // The float table is empty, which must not disturb the colours; only the fog distances depend
    // on it.
    lighting::Sky sky = lighting::sky_from_bands(2, table(rows), table({}));
    // Entries 0 to 7 follow the band numbers, then entries 8, 9 and 10 come from bands 16, 17 and
    // 14. Entry 11 belongs to the absent band 15.
    const std::uint32_t order[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 14};
    for (std::size_t i = 0; i < 11; ++i) {
        expect_color(sky.colors[i], engine::Color::Space::Srgb, 0.0f, 0.0f, order[i] / 255.0f);
    }
    expect_color(sky.colors[11], engine::Color::Space::Linear, 0.0f, 0.0f, 0.0f);  // missing: opaque black
}

TEST(SkyFromBands, FogFallsBackPerBand) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        float start, end;
    };
    // The end is the stored value over 36 and the start is end × factor: 14400 / 36 = 400, and 400
    // × 0.5 = 200. A missing end counts as 500 and a missing factor as 0.25, hence 500 × 0.25 =
    // 125.
    const Case cases[] = {
        {"both bands",
         {band_row(1, {{0, bits(36.0f * 400)}}), band_row(2, {{0, bits(0.5f)}})},
         200.0f,
         400.0f},
        {"no end band, factor 0.5", {band_row(2, {{0, bits(0.5f)}})}, 250.0f, 500.0f},
        {"end 18000 stored, no factor", {band_row(1, {{0, bits(18000.0f)}})}, 125.0f, 500.0f},
        {"neither", {}, 125.0f, 500.0f},
    };
    for (const auto& c : cases) {
        lighting::Sky sky = lighting::sky_from_bands(1, table({}), table(c.rows));
        EXPECT_FLOAT_EQ(sky.fog_start, c.start) << c.what;
        EXPECT_FLOAT_EQ(sky.fog_end, c.end) << c.what;
    }
}

// ------------------------------------------------------------ loading from files

namespace fs = std::filesystem;

// A WDBC file holding `rows` (all of `fields` cells) and an empty string block.
Bytes dbc_file(const std::vector<Row>& rows, std::uint32_t fields) {
    Bytes out = {'W', 'D', 'B', 'C'};
    // Writes the low byte first whatever the host's byte order: 34 becomes 22 00 00 00 in
    // hexadecimal.
    auto put = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Header order is row count, cells per row, bytes per row and string block size. The final 1
    // must match the single zero byte appended after the rows.
    for (std::uint32_t v : {static_cast<std::uint32_t>(rows.size()), fields, fields * 4, 1u})
        put(v);
    for (const Row& row : rows) {
        // Short rows are padded with zeros and long ones are cut, which is how the tests make
        // tables that are too narrow.
        for (std::uint32_t f = 0; f < fields; ++f)
            put(f < row.size() ? row[f] : 0);
    }
    out.push_back(0);
    return out;
}

class LoadSky : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "dbfilesclient");
        // The asset root is shared by the whole process, so each test sets it before loading, and
        // TearDown moves it to a folder that is not created here.
        assets::set_asset_root(dir_.path().string());
    }
    void TearDown() override { assets::set_asset_root((dir_.path() / "gone").string()); }

    void write(const std::string& name, const Bytes& bytes) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a loader opens it. Binary mode keeps bytes equal to a newline from being translated.
        std::ofstream(dir_.path() / "dbfilesclient" / (name + ".dbc"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Params 4: sun colour 0x102030, fog end 360 stored (10 units), factor 0.5.
    void write_tables(std::uint32_t light_fields = 15, std::uint32_t band_fields = 34) {
        // Params 4 needs id 3 × 18 + 1 = 55 for the first colour, and 3 × 6 + 1 = 19 and 20 for
        // fog end and factor.
        write("light", dbc_file({light_row(1, 0, 0, 0, 0, 4)}, light_fields));
        write("lightintband", dbc_file({band_row(3 * 18 + 1, {{0, 0x102030}})}, band_fields));
        write("lightfloatband",
              dbc_file({band_row(3 * 6 + 1, {{0, bits(360.0f)}}), band_row(3 * 6 + 2, {{0, bits(0.5f)}})},
                       band_fields));
    }

    test_support::TempDir dir_;
};

TEST_F(LoadSky, ReadsTheThreeTablesAndNamesTheParams) {
    write_tables();
    testing::internal::CaptureStderr();
    auto sky = lighting::load_sky();
    // Capture ends before the first assertion, so that failure messages reach the real stderr.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sky) << sky.error();
    // The newlines on both sides require a line of its own and keep a number such as 40 from
    // matching.
    EXPECT_NE(err.find("\n[lighting] light params 4\n"), std::string::npos) << err;
    expect_color(sky->colors[0], engine::Color::Space::Srgb, 0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f);
    EXPECT_FLOAT_EQ(sky->fog_end, 10.0f);
    EXPECT_FLOAT_EQ(sky->fog_start, 5.0f);
}

TEST_F(LoadSky, ThreadStoresTheSkyOnce) {
    write_tables();
    pending::Cell<lighting::Sky> cell;
    testing::internal::CaptureStderr();
    // Called directly rather than on a new thread, so the cell is already filled when the call
    // returns.
    lighting::sky_thread(cell);
    testing::internal::GetCapturedStderr();
    auto sky = cell.take();
    ASSERT_TRUE(sky);
    EXPECT_FLOAT_EQ(sky->fog_end, 10.0f);
    EXPECT_FALSE(cell.take());
}

TEST_F(LoadSky, BadTablesLeaveTheCellEmptyWithOneLine) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string cause;
    };
    // The causes also fix the order of checks: the missing Kalimdor light is reported although no
    // band tables exist, and with both band tables too narrow, lightintband is the one named.
    const Case cases[] = {
        {"no tables", [] {}, "dbfilesclient/light.dbc"},
        {"no Kalimdor light", [this] { write("light", dbc_file({light_row(0, 0, 0, 0, 0, 4)}, 8)); },
         "no light for Kalimdor"},
        {"light rows too short", [this] { write_tables(7); }, "light: rows of 7 cells, 8 needed"},
        {"band rows too short", [this] { write_tables(15, 20); },
         "lightintband: rows of 20 cells, 34 needed"},
        {"a band table missing",
         [this] {
             write_tables();
             fs::remove(dir_.path() / "dbfilesclient" / "lightfloatband.dbc");
         },
         "lightfloatband"},
        {"damaged table",
         [this] {
             write("light", Bytes{'W', 'D', 'B'});
         },
         "light"},
    };
    for (const auto& c : cases) {
        // Tables left by the previous case would hide a missing file, so each case starts from an
        // empty folder.
        fs::remove_all(dir_.path() / "dbfilesclient");
        fs::create_directories(dir_.path() / "dbfilesclient");
        c.arrange();
        pending::Cell<lighting::Sky> cell;
        testing::internal::CaptureStderr();
        lighting::sky_thread(cell);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(cell.empty()) << c.what;
        // Other loader output may come first, so the text is cut at the last failure message.
        // Exactly one newline in the rest means that nothing follows that line.
        std::string last_line = err.substr(err.rfind("[lighting] failed"));
        EXPECT_EQ(last_line.find("[lighting] failed to load sky colours: "), 0u) << c.what << ": " << err;
        EXPECT_NE(last_line.find(c.cause), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::count(last_line.begin(), last_line.end(), '\n'), 1) << c.what;
    }
}

}  // namespace
