// The demo zone that make_demo_zone writes during the build: every file of it parses with
// the format readers and with the game's own loaders without an error, and holds what
// the tool put in (layout.hpp says what).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "data/dbc/dbc.hpp"
#include "demo.hpp"
#include "layout.hpp"
#include "qel_adt/adt.hpp"
#include "qel_blp/blp.hpp"
#include "qel_m2/cursor.hpp"
#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"
#include "support/temp_dir.hpp"
#include "support/shell.hpp"
#include "world/lighting/lighting.hpp"
#include "world/m2/m2.hpp"
#include "world/ground/ground.hpp"
#include "world/terrain/tile.hpp"
#include "world/water/water.hpp"
#include "world/wmo/wmo.hpp"

namespace {

namespace layout = demo::layout;

// Reads a whole file of the built zone into memory. A file that can't be opened is recorded as a
// failure but doesn't stop the test: the caller gets an empty vector, and it is then up to the
// parser or the size checks to cope with it.
std::vector<std::uint8_t> zone_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(VELMORA_DEMO_ZONE) / path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One parsed tile with its grid coordinates. root() dereferences without a check, so a Tile may
// only be made from a parse result that holds a root, which is the condition under which tiles()
// adds one.
struct Tile {
    int x, y;
    qel_adt::ParsedAdt parsed;
    const qel_adt::RootAdt& root() const { return *parsed.root(); }
};

// The nine tiles, parsed once for all tests.
const std::vector<Tile>& tiles() {
    // The lambda runs on the first call and the vector then lives until the program ends, so
    // references to tiles and their chunks stay valid across tests. Parse errors are therefore
    // reported in whichever test calls this first.
    static const std::vector<Tile> all = [] {
        std::vector<Tile> out;
        for (int x = layout::FIRST_TILE_X; x <= layout::LAST_TILE_X; ++x)
            for (int y = layout::FIRST_TILE_Y; y <= layout::LAST_TILE_Y; ++y) {
                auto parsed = qel_adt::parse_adt(zone_file(layout::tile_path(x, y)));
                if (!parsed)
                    ADD_FAILURE() << layout::tile_path(x, y) << ": " << parsed.error().message();
                // A tile that parses but isn't a root file is left out without a message here; the
                // vector is then short, which the count of nine in the first tile test catches.
                if (parsed && parsed->root())
                    out.push_back({x, y, std::move(*parsed)});
            }
        return out;
    }();
    return all;
}

// ---------------------------------------------------------------- tiles

TEST(DemoZoneTiles, AreRootTilesOfFullMapChunksWithTwoToFourLayers) {
    ASSERT_EQ(tiles().size(), 9u);
    for (const Tile& tile : tiles()) {
        SCOPED_TRACE(layout::tile_path(tile.x, tile.y));
        const qel_adt::RootAdt& root = tile.root();
        EXPECT_EQ(root.version, qel_adt::AdtVersion::Gen1Early);
        ASSERT_EQ(root.textures.size(), layout::LAYER_TEXTURES.size());
        for (std::size_t i = 0; i < root.textures.size(); ++i)
            EXPECT_EQ(root.textures[i], layout::LAYER_TEXTURES[i].name);
        ASSERT_EQ(root.mcnk_chunks.size(), 256u);
        for (std::size_t i = 0; i < 256; ++i) {
            const qel_adt::McnkChunk& chunk = root.mcnk_chunks[i];
            const auto& h = chunk.header;
            // Chunks lie row by row, sixteen to a row: chunk 37 has index_x 5 and index_y 2. The
            // world axes cross over: position[0] runs north and follows the tile's y and the row,
            // while position[1] runs west and follows the tile's x and the column.
            EXPECT_EQ(h.index_x, i % 16);
            EXPECT_EQ(h.index_y, i / 16);
            EXPECT_NEAR(h.position[0], layout::chunk_north_x(tile.y, static_cast<int>(i / 16)), 0.01);
            EXPECT_NEAR(h.position[1], layout::chunk_west_y(tile.x, static_cast<int>(i % 16)), 0.01);
            ASSERT_TRUE(chunk.mcvt && chunk.mcnr && chunk.mcly && chunk.mcal) << "chunk " << i;
            const auto& layers = chunk.mcly->layers;
            ASSERT_GE(layers.size(), 2u);
            ASSERT_LE(layers.size(), 4u);
            EXPECT_EQ(layers[0].texture_id, layout::GRASS);
            // The base layer covers everything and has no alpha map. Each layer above it takes
            // 2048 bytes, 64 by 64 texels at four bits, packed without gaps: with three layers the
            // data is 4096 bytes, layer 1 starts at 0 and layer 2 at 2048.
            EXPECT_EQ(chunk.mcal->data.size(), 2048 * (layers.size() - 1));
            for (std::size_t k = 1; k < layers.size(); ++k) {
                EXPECT_LT(layers[k].texture_id, layout::LAYER_TEXTURE_COUNT);
                EXPECT_EQ(layers[k].offset_in_mcal, 2048 * (k - 1));
            }
        }
    }
}

TEST(DemoZoneTiles, AreaIdsAndHolesFollowTheLayout) {
    std::set<std::uint32_t> areas;
    int holed = 0;
    for (const Tile& tile : tiles())
        for (std::size_t i = 0; i < 256; ++i) {
            const auto& h = tile.root().mcnk_chunks[i].header;
            // Chunk coordinates counted over the whole zone rather than within a tile, since the
            // layout's areas and holes are given that way. Chunk 37 of a tile in the second column
            // and first row has gx 16 + 5 = 21 and gy 0 + 2 = 2.
            int gx = (tile.x - layout::FIRST_TILE_X) * 16 + static_cast<int>(i % 16);
            int gy = (tile.y - layout::FIRST_TILE_Y) * 16 + static_cast<int>(i / 16);
            EXPECT_EQ(h.area_id,
                      layout::area_of_chunk(gx, gy, demo::AREA_WEST, demo::AREA_GLADE, demo::AREA_EAST));
            areas.insert(h.area_id);
            // Zero, meaning no holes, unless the layout has an entry for this chunk. So a hole
            // mask in a chunk that the layout doesn't name fails as well as a missing one.
            std::uint16_t holes = 0;
            for (const auto& entry : layout::HOLES)
                if (entry.global_x == gx && entry.global_y == gy)
                    holes = entry.mask;
            EXPECT_EQ(h.holes_low_res, holes);
            holed += h.holes_low_res != 0;
        }
    // Comparing whole sets shows both that each of the three areas occurs somewhere and that no
    // other id does; the comparison per chunk above couldn't show the first.
    EXPECT_EQ(areas, (std::set<std::uint32_t>{demo::AREA_WEST, demo::AREA_EAST, demo::AREA_GLADE}));
    // The count ties the layout back to the files: an entry that lies outside the nine tiles, has
    // an empty mask or repeats a chunk would leave fewer holed chunks than entries.
    EXPECT_EQ(holed, static_cast<int>(layout::HOLES.size()));
}

TEST(DemoZoneTiles, ListTheirPlacementsWithNamesThatResolve) {
    const std::vector<layout::Placement> placements = layout::doodad_placements();
    std::map<std::uint32_t, int> listed;  // unique id -> tiles listing it
    int towers = 0;
    for (const Tile& tile : tiles()) {
        SCOPED_TRACE(layout::tile_path(tile.x, tile.y));
        const qel_adt::RootAdt& root = tile.root();
        // The expected number comes from the same rule, tile_lists, for every tile, so a placement
        // that touches two tiles is expected in both.
        auto expected = std::count_if(placements.begin(), placements.end(), [&](const layout::Placement& p) {
            return layout::tile_lists(tile.x, tile.y, p.north, p.west);
        });
        EXPECT_EQ(root.doodad_placements.size(), static_cast<std::size_t>(expected));
        ASSERT_EQ(root.models.size(), layout::DOODADS.size());
        ASSERT_EQ(root.model_offsets.size(), layout::DOODADS.size());
        // Model offsets are byte positions in a block of names that each end in a zero byte, hence
        // the size plus one. If the first name has 20 characters, the second must start at 21.
        std::uint32_t offset = 0;
        for (std::size_t m = 0; m < root.models.size(); ++m) {
            EXPECT_EQ(root.models[m], layout::DOODADS[m].name);
            EXPECT_EQ(root.model_offsets[m], offset);
            offset += static_cast<std::uint32_t>(root.models[m].size() + 1);
        }
        for (const auto& p : root.doodad_placements) {
            // name_id is an index into the offset list, not a byte offset, so it is checked
            // against the number of entries.
            EXPECT_LT(p.name_id, root.model_offsets.size());
            ++listed[p.unique_id];
        }
        bool has_tower = layout::tile_lists(tile.x, tile.y, layout::TOWER.north, layout::TOWER.west);
        ASSERT_EQ(root.wmo_placements.size(), has_tower ? 1u : 0u);
        if (has_tower) {
            ++towers;
            EXPECT_EQ(root.wmos, std::vector<std::string>{layout::TOWER_NAME});
            EXPECT_EQ(root.wmo_placements[0].unique_id, layout::TOWER_UNIQUE_ID);
            EXPECT_EQ(root.wmo_placements[0].doodad_set, layout::TOWER_DOODAD_SET);
        }
        // Each placement is referred to by exactly one of the tile's map chunks.
        std::size_t refs = 0, wmo_refs = 0;
        for (const auto& chunk : root.mcnk_chunks) {
            refs += chunk.header.n_doodad_refs;
            wmo_refs += chunk.header.n_map_obj_refs;
        }
        EXPECT_EQ(refs, root.doodad_placements.size());
        EXPECT_EQ(wmo_refs, root.wmo_placements.size());
    }
    EXPECT_EQ(towers, 1);
    // The map is keyed by unique id, so a placement listed by two tiles counts once here. Equal
    // sizes mean that no two placements share an id and that none is missing from the tiles; the
    // loop below then checks how many tiles list each one.
    EXPECT_EQ(listed.size(), placements.size());
    for (auto [id, count] : listed)
        EXPECT_EQ(count, id == layout::SHARED_UNIQUE_ID ? 2 : 1) << "unique id " << id;
}

TEST(DemoZoneTiles, CarryALakeAndAMagmaPoolAsLegacyLiquid) {
    std::map<std::uint8_t, int> chunks_by_kind;
    for (const Tile& tile : tiles())
        for (const auto& chunk : tile.root().mcnk_chunks) {
            if (!chunk.mclq) {
                EXPECT_EQ(chunk.header.ofs_liquid, 0u);
                continue;
            }
            ++chunks_by_kind[chunk.mclq->kind];
            EXPECT_LE(chunk.mclq->min_height, chunk.mclq->max_height);
            // A low nibble of 0x0F marks a liquid cell that isn't drawn. At least one cell must
            // differ, or the chunk would carry liquid data and show none.
            EXPECT_TRUE(std::any_of(chunk.mclq->tiles.begin(), chunk.mclq->tiles.end(),
                                    [](std::uint8_t t) { return (t & 0x0F) != 0x0F; }));
        }
    EXPECT_GE(chunks_by_kind[0], 4);  // water
    EXPECT_GE(chunks_by_kind[2], 1);  // magma
    // The two lookups above have already inserted kinds 0 and 2 if they were missing, so this
    // check doesn't prove that they exist; the minimum counts do that. It rules out a third kind.
    EXPECT_EQ(chunks_by_kind.size(), 2u);
}

TEST(DemoZoneTiles, GroundAtTheOriginIsThePlaza) {
    const int tile_x = 30, tile_y = 12;
    const auto& root = std::find_if(tiles().begin(), tiles().end(), [&](const Tile& t) {
                           return t.x == tile_x && t.y == tile_y;
                       })->root();
    double nearest = 1e9, height = 0;
    for (const auto& chunk : root.mcnk_chunks)
        for (int j = 0; j < 145; ++j) {
            // A chunk's 145 heights come in groups of 17: nine on the cell corners, then eight at
            // the cell centres half a row further on. Entry 20 is r 1, c 3, so row 1, column 3;
            // entry 12 is r 0, c 12, so row 0.5, column 3.5.
            int r = j / 17, c = j % 17;
            double row = c < 9 ? r : r + 0.5, col = c < 9 ? c : c - 8.5;
            // Both world coordinates fall as rows and columns grow, because position is the
            // chunk's north-west corner and the axes point north and west.
            double x = chunk.header.position[0] - row * layout::CELL_SIZE;
            double y = chunk.header.position[1] - col * layout::CELL_SIZE;
            double d = std::hypot(x - layout::ORIGIN_X, y - layout::ORIGIN_Y);
            if (d < nearest) {
                nearest = d;
                // Stored heights are relative to the chunk's own base height, so position[2] has
                // to be added before heights from different chunks can be compared.
                height = chunk.header.position[2] + chunk.mcvt->heights[static_cast<std::size_t>(j)];
            }
        }
    // Shows that the origin really lies on this tile. Without it the height below could belong to
    // a vertex on the tile's border, far from the origin.
    EXPECT_LT(nearest, layout::CELL_SIZE);
    EXPECT_NEAR(height, layout::PLAZA_Z, 0.01);
}

// ---------------------------------------------------------------- textures

struct TextureCase {
    std::string path;
    demo::BlpKind kind;
    std::uint32_t size;
};

// Collects every texture the layout names, plus thirty animation frames for each of four liquids.
// The liquids are each expected in a different encoding, so the decoding test covers DXT5,
// uncompressed, palettized and DXT1 pictures through them alone.
std::vector<TextureCase> all_textures() {
    std::vector<TextureCase> out;
    for (const auto& t : layout::LAYER_TEXTURES)
        out.push_back({t.path, t.kind, t.size});
    for (const auto& t : layout::TOWER_TEXTURES)
        out.push_back({t.path, t.kind, t.size});
    for (const auto& d : layout::DOODADS)
        for (std::uint32_t i = 0; i < d.texture_count; ++i)
            out.push_back({d.textures[i].path, d.textures[i].kind, d.textures[i].size});
    for (int frame = 1; frame <= 30; ++frame) {
        std::string n = std::to_string(frame);
        out.push_back({"xtextures/river/lake_a." + n + ".blp", demo::BlpKind::Dxt5, 64});
        out.push_back({"xtextures/ocean/ocean_h." + n + ".blp", demo::BlpKind::Uncompressed, 64});
        out.push_back({"xtextures/lava/lava." + n + ".blp", demo::BlpKind::Palettized, 64});
        out.push_back({"xtextures/slime/slime." + n + ".blp", demo::BlpKind::Dxt1, 64});
    }
    return out;
}

// Tells whether the decoded content is of the form the layout asked for. Both palettized kinds are
// read as Raw1Content, so this function can't tell them apart; the three DXT kinds share one
// content type and are told apart by its format field.
bool content_is(const qel_blp::BlpImage& image, demo::BlpKind kind) {
    using demo::BlpKind;
    if (const auto* dxt = std::get_if<qel_blp::DxtnContent>(&image.content)) {
        return (kind == BlpKind::Dxt1 && dxt->format == qel_blp::DxtnFormat::Dxt1) ||
               (kind == BlpKind::Dxt3 && dxt->format == qel_blp::DxtnFormat::Dxt3) ||
               (kind == BlpKind::Dxt5 && dxt->format == qel_blp::DxtnFormat::Dxt5);
    }
    if (std::holds_alternative<qel_blp::Raw1Content>(image.content))
        return kind == BlpKind::Palettized || kind == BlpKind::PalettizedOld;
    if (std::holds_alternative<qel_blp::Raw3Content>(image.content))
        return kind == BlpKind::Uncompressed;
    return std::holds_alternative<qel_blp::JpegContent>(image.content) && kind == BlpKind::Jpeg;
}

TEST(DemoZoneTextures, EveryLevelOfEveryTextureDecodesAtHalvingSizes) {
    const auto cases = all_textures();
    // Layer, tower and doodad textures, then 4 liquids times 30 frames: 132 in all. The fixed sum
    // makes a change in the layout's lists show up here instead of quietly testing fewer files.
    EXPECT_EQ(cases.size(), 5u + 3u + 4u + 120u);
    for (const TextureCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto image = qel_blp::load_blp(zone_file(c.path));
        ASSERT_TRUE(image) << qel_blp::to_string(image.error());
        EXPECT_TRUE(content_is(*image, c.kind));
        std::uint32_t levels = qel_blp::blp_image_count(*image);
        EXPECT_EQ(levels, demo::blp_level_count(c.size, c.size));
        for (std::uint32_t k = 0; k < levels; ++k) {
            auto level = qel_blp::blp_to_image(*image, k);
            ASSERT_TRUE(level) << "level " << k << ": " << qel_blp::to_string(level.error());
            // Each level halves the side: a texture of 64 has sides 64, 32, 16, 8, 4, 2 and 1 at
            // levels 0 to 6. The lower limit of 1 keeps the expected side from becoming zero if
            // the shift goes past the last bit.
            EXPECT_EQ(level->width, std::max(1u, c.size >> k));
            EXPECT_EQ(level->height, std::max(1u, c.size >> k));
        }
    }
}

// The mean colour of level 0, to tell the pictures apart.
std::array<double, 3> mean_colour(const std::string& path) {
    auto image = qel_blp::load_blp(zone_file(path));
    // A failed load is turned into a failed conversion, so the single check below covers both. In
    // either case the function returns three zeros without reporting a failure itself.
    auto level = image ? qel_blp::blp_to_image(*image, 0) : tl::unexpected(qel_blp::BlpConvertError{});
    std::array<double, 3> sum{};
    if (!level)
        return sum;
    // Pixels are three or four bytes wide depending on the layout. The step skips the alpha byte,
    // so only the first three channels enter the mean.
    std::size_t step = level->layout == qel_blp::PixelLayout::Rgba8 ? 4 : 3;
    std::size_t n = level->pixels.size() / step;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += level->pixels[i * step + c] / static_cast<double>(n);
    return sum;
}

TEST(DemoZoneTextures, PicturesHaveTheirColours) {
    struct Case {
        const char* path;
        int brightest;  // 0 red, 1 green, 2 blue
    };
    for (const Case& c :
         {Case{"tileset/demo/demograss.blp", 1}, Case{"tileset/demo/demodirt.blp", 0},
          Case{"tileset/demo/demosand.blp", 0}, Case{"world/wmo/demo/demoroof.blp", 0},
          Case{"world/demo/doodads/demoleaves.blp", 1}, Case{"xtextures/lava/lava.1.blp", 0},
          Case{"xtextures/slime/slime.1.blp", 1}, Case{"world/demo/doodads/demobarrel.blp", 0}}) {
        auto mean = mean_colour(c.path);
        // The position of the largest mean is the channel number: means of 60, 110 and 40 give 1,
        // green. This catches swapped channels, which the size checks of the decoding test can't
        // see.
        EXPECT_EQ(std::max_element(mean.begin(), mean.end()) - mean.begin(), c.brightest) << c.path;
    }
    auto flowers = mean_colour("tileset/demo/demoflowers.blp");  // JPEG: red and blue stay in place
    EXPECT_GT(flowers[1], flowers[2]);
}

// ---------------------------------------------------------------- doodad models

TEST(DemoZoneModels, DoodadsAreVersion256ModelsWithAnEmbeddedSkin) {
    for (const auto& doodad : layout::DOODADS) {
        SCOPED_TRACE(doodad.path);
        // The raw bytes are kept beside the parsed model because the skin is embedded in the same
        // file and extract_embedded_skin reads it from them further down.
        std::vector<std::uint8_t> bytes = zone_file(doodad.path);
        qel_m2::Cursor cursor(bytes);
        auto file = qel_m2::parse_m2(cursor);
        ASSERT_TRUE(file) << file.error().message();
        const qel_m2::M2Model& model = file->model;
        EXPECT_EQ(model.header.version, 256u);
        ASSERT_EQ(model.textures.size(), doodad.texture_count);
        for (std::uint32_t t = 0; t < doodad.texture_count; ++t) {
            // Kind 0 is a texture named by file name in the model itself, which is why the stored
            // name is compared next.
            EXPECT_EQ(model.textures[t].kind, 0);
            EXPECT_EQ(std::string(model.textures[t].filename.begin(), model.textures[t].filename.end()),
                      doodad.textures[t].name);
        }
        EXPECT_EQ(model.sequences.size(), 1u);
        EXPECT_EQ(model.bones.size(), 1u);
        auto skin = qel_m2::extract_embedded_skin(model, bytes, 0);
        ASSERT_TRUE(skin) << skin.error().message();
        ASSERT_FALSE(skin->batches.empty());
        EXPECT_EQ(skin->batches.size(), skin->submeshes.size());
        for (const auto& batch : skin->batches) {
            ASSERT_LT(batch.submesh_index, skin->submeshes.size());
            ASSERT_LT(batch.material_index, model.materials.size());
            // A batch finds its texture in two steps: its combo index selects an entry of
            // texture_lookup, and that entry is the index into the textures. The first step is an
            // ASSERT because the next line already uses it as an index.
            ASSERT_LT(batch.texture_combo_index, model.texture_lookup.size());
            EXPECT_LT(model.texture_lookup[batch.texture_combo_index], model.textures.size());
            const auto& sub = skin->submeshes[batch.submesh_index];
            ASSERT_LE(sub.index_start + sub.index_count, skin->triangles.size());
            EXPECT_GT(sub.index_count, 0u);
            EXPECT_EQ(sub.index_count % 3, 0u);
        }
        // Triangle corners also take two steps: a corner is an index into the skin's own list,
        // whose entry is the vertex number in the model. A corner of 5 with indices[5] equal to 12
        // means vertex 12.
        for (std::uint16_t corner : skin->triangles) {
            ASSERT_LT(corner, skin->indices.size());
            EXPECT_LT(skin->indices[corner], model.vertices.size());
        }
    }
}

// ---------------------------------------------------------------- world object

// The chunks of a WMO file or of a group's MOGP content: id (in reading order) and data.
std::multimap<std::string, std::vector<std::uint8_t>> chunks_of(const std::vector<std::uint8_t>& bytes,
                                                                std::size_t from = 0) {
    // Walks a run of chunks, each with a four-byte id, a four-byte little-endian size and then
    // that many bytes of data. `from` skips a fixed header in front of the first chunk. A multimap
    // keeps repeated ids, so callers can check that a chunk occurs exactly once.
    std::multimap<std::string, std::vector<std::uint8_t>> out;
    std::size_t at = from;
    while (at + 8 <= bytes.size()) {
        // Ids are stored back to front, so the file's bytes "DHOM" are returned as "MOHD", the
        // spelling used by the tests.
        std::string id{static_cast<char>(bytes[at + 3]), static_cast<char>(bytes[at + 2]),
                       static_cast<char>(bytes[at + 1]), static_cast<char>(bytes[at])};
        std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                             static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        // A chunk that claims more data than is left is reported, and the walk stops before the
        // copy below could read past the end of the buffer.
        EXPECT_LE(at + 8 + size, bytes.size()) << id;
        if (at + 8 + size > bytes.size())
            break;
        out.emplace(id,
                    std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + size)));
        at += 8 + size;
    }
    // The last chunk must end exactly at the end of the data; a few stray bytes, too short for
    // another header, fail here.
    EXPECT_EQ(at, bytes.size());
    return out;
}

// Reads a little-endian number. The checked at() throws when the offset is out of range, which
// fails the test instead of reading foreign memory. The top byte is cast first so that shifting it
// by 24 can't run into the sign bit of an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

TEST(DemoZoneWorldObject, RootAndGroupsHoldTheirChunks) {
    auto root = chunks_of(zone_file(layout::TOWER_PATH));
    ASSERT_EQ(root.count("MOHD"), 1u);
    EXPECT_EQ(u32_at(root.find("MOHD")->second, 4), layout::TOWER_GROUP_PATHS.size());
    EXPECT_EQ(root.find("MOMT")->second.size(), 64 * layout::TOWER_TEXTURES.size());
    EXPECT_EQ(root.find("MODS")->second.size(), 32 * layout::TOWER_DOODAD_SETS);
    EXPECT_EQ(root.find("MODD")->second.size(), 40 * layout::TOWER_DOODADS);
    const auto& motx = root.find("MOTX")->second;
    const auto& momt = root.find("MOMT")->second;
    // Each 64-byte material holds, at byte 12, the offset of its texture name in MOTX. The names
    // there end in a zero byte, so the string can be compared from that offset on: material 2 has
    // its offset at byte 140.
    for (std::size_t m = 0; m < layout::TOWER_TEXTURES.size(); ++m)
        EXPECT_STREQ(reinterpret_cast<const char*>(&motx.at(u32_at(momt, m * 64 + 12))),
                     layout::TOWER_TEXTURES[m].name);
    for (const char* path : layout::TOWER_GROUP_PATHS) {
        SCOPED_TRACE(path);
        auto group = chunks_of(zone_file(path));
        ASSERT_EQ(group.count("MOGP"), 1u);
        // The group's content begins with a 68-byte header of its own, and the nested chunks
        // follow it.
        auto sub = chunks_of(group.find("MOGP")->second, 68);
        for (const char* id : {"MOPY", "MOVI", "MOVT", "MONR", "MOTV", "MOBA"})
            ASSERT_EQ(sub.count(id), 1u) << id;
        // A triangle is three 16-bit indices, 6 bytes, and a vertex three floats, 12 bytes. The
        // other sizes follow: 10 triangles make 60 bytes of MOVI and need 20 bytes of MOPY, while
        // 8 vertices need 96 bytes of normals and 64 of texture coordinates.
        std::size_t triangles = sub.find("MOVI")->second.size() / 6,
                    vertices = sub.find("MOVT")->second.size() / 12;
        EXPECT_EQ(sub.find("MOPY")->second.size(), 2 * triangles);
        EXPECT_EQ(sub.find("MONR")->second.size(), 12 * vertices);
        EXPECT_EQ(sub.find("MOTV")->second.size(), 8 * vertices);
        const auto& movi = sub.find("MOVI")->second;
        for (std::size_t i = 0; i < movi.size(); i += 2)
            EXPECT_LT(static_cast<std::size_t>(movi[i] | movi[i + 1] << 8), vertices);
        const auto& moba = sub.find("MOBA")->second;
        std::uint32_t covered = 0;
        // Each 24-byte batch has its index count at byte 16. Added up, the counts must come to
        // three for every triangle, so that no triangle is left undrawn: 10 triangles need 30.
        for (std::size_t b = 0; b < moba.size(); b += 24)
            covered += moba[b + 16] | moba[b + 17] << 8;
        EXPECT_EQ(covered, 3 * triangles);
    }
}

// ---------------------------------------------------------------- light tables

dbc::Dbc table(const char* name) {
    // A table that can't be read is reported and replaced by an empty one, so that the row counts
    // checked by the caller fail rather than a dereference.
    auto t = dbc::read_dbc(name, zone_file(std::string("dbfilesclient/") + name + ".dbc"));
    EXPECT_TRUE(t) << name;
    return t ? *t : dbc::Dbc{};
}

TEST(DemoZoneLights, TablesHoldTheDefaultLightAndALocalOneAroundTheOrigin) {
    dbc::Dbc light = table("light"), ints = table("lightintband"), floats = table("lightfloatband");
    ASSERT_EQ(light.rows.size(), 4u);
    EXPECT_EQ(ints.rows.size(), 4u * 18);
    EXPECT_EQ(floats.rows.size(), 4u * 6);
    for (const auto& row : ints.rows)
        EXPECT_EQ(row.size(), 34u);
    int locals = 0, reaching = 0;
    for (const auto& row : light.rows) {
        ASSERT_EQ(row.size(), 15u);
        if (row[1] != 1)
            continue;
        // Table cells are raw 32-bit values, so the bits are reinterpreted as a float, not
        // converted. Positions and radii are stored at 36 to one unit of the layout: a stored 3600
        // means 100.
        auto f = [&](int c) { return std::bit_cast<float>(row[static_cast<std::size_t>(c)]) / 36.0f; };
        // A light at position zero is the default one, which has no place of its own, so it
        // doesn't count as local.
        if (f(2) == 0 && f(3) == 0 && f(4) == 0)
            continue;
        // The table measures its horizontal coordinates from the map's edge and in the opposite
        // direction, and has the height in the middle. Subtracting from MAP_EDGE turns them into
        // the layout's axes: column 2 is compared with ORIGIN_Y and column 4 with ORIGIN_X.
        double dx = layout::MAP_EDGE - f(2) - layout::ORIGIN_Y, dy = f(3) - layout::ORIGIN_Z;
        double dz = layout::MAP_EDGE - f(4) - layout::ORIGIN_X;
        ++locals;
        // Adds one when the origin is nearer than the light's outer radius. Exactly one of the two
        // local lights must reach it, which leaves the sky at the origin with a single local
        // source.
        reaching += std::sqrt(dx * dx + dy * dy + dz * dz) < f(6);
    }
    EXPECT_EQ(locals, 2);
    EXPECT_EQ(reaching, 1);
}

// ---------------------------------------------------------------- the game's loaders

// The game's loaders, run on the demo zone as the game runs them; nothing they print
// may be a failure.
class DemoZoneGame : public ::testing::Test {
protected:
    void SetUp() override {
        assets::set_asset_root(VELMORA_DEMO_ZONE);
        // Only one capture of standard error may be active at a time, so each one has to be ended
        // by TearDown, which runs even when an ASSERT has left the test body early.
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        std::string err = testing::internal::GetCapturedStderr();
        // The loaders may print a problem and still return a result, so success alone isn't
        // enough; the captured text is searched for these marks, and the message quotes at most
        // its first 2000 characters.
        for (const char* failure : {"[terrain] model", "failed", "[water]"})
            EXPECT_EQ(err.find(failure), std::string::npos) << err.substr(0, 2000);
    }
};

TEST_F(DemoZoneGame, EveryTileBuildsWithItsModelsTexturesAndLiquids) {
    const std::vector<layout::Placement> placements = layout::doodad_placements();
    terrain::Ground ground;
    std::set<std::uint8_t> liquid_kinds;
    std::set<std::string> models;
    for (std::uint32_t x = layout::FIRST_TILE_X; x <= layout::LAST_TILE_X; ++x)
        for (std::uint32_t y = layout::FIRST_TILE_Y; y <= layout::LAST_TILE_Y; ++y) {
            auto tile = terrain::build_tile(x, y);
            ASSERT_TRUE(tile) << tile.error();
            EXPECT_EQ(tile->chunks.size(), 256u);
            ASSERT_EQ(tile->ground.size(), 256u);
            EXPECT_GE(tile->textures.size(), 2u);
            auto listed =
                std::count_if(placements.begin(), placements.end(), [&](const layout::Placement& p) {
                    return layout::tile_lists(static_cast<int>(x), static_cast<int>(y), p.north, p.west);
                });
            bool tower = layout::tile_lists(static_cast<int>(x), static_cast<int>(y), layout::TOWER.north,
                                            layout::TOWER.west);
            // The tower counts as one more placement: the bool adds 1 on the tile that lists it
            // and 0 elsewhere.
            EXPECT_EQ(tile->placements.size(), static_cast<std::size_t>(listed) + tower);
            for (const auto& [path, model] : tile->models) {
                models.insert(path);
                EXPECT_FALSE(model.sub_meshes.empty()) << path;
            }
            for (const auto& liquid : tile->liquids)
                liquid_kinds.insert(liquid.kind);
            // The ground of all tiles is gathered into one object, so the height and area lookups
            // at the end work across the whole zone.
            ground.chunks.insert(ground.chunks.end(), tile->ground.begin(), tile->ground.end());
        }
    // Models are kept under the names the files write, normalized (doodads as .mdx).
    std::set<std::string> expected{layout::TOWER_PATH};
    for (const auto& d : layout::DOODADS) {
        std::string name = d.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        expected.insert(name);
    }
    EXPECT_EQ(models, expected);
    EXPECT_EQ(liquid_kinds, (std::set<std::uint8_t>{0, 2}));

    // The origin stands on the plaza, in the eastern area; the western area begins a
    // little over a hundred units to the west (scene +x).
    auto height = ground.height_at(0, 0);
    ASSERT_TRUE(height);
    EXPECT_NEAR(*height, layout::PLAZA_Z - layout::ORIGIN_Z, 0.01);
    // Finds the chunk under a scene point. A chunk extends from its origin towards smaller x and
    // z, hence origin minus point, measured in cells. The range from 0 up to but not including 8
    // gives a point on a shared border to one chunk only; outside all chunks the result is 0.
    auto area_at = [&](float sx, float sz) {
        for (const auto& chunk : ground.chunks) {
            float fz = (chunk.origin_z - sz) / static_cast<float>(layout::CELL_SIZE);
            float fx = (chunk.origin_x - sx) / static_cast<float>(layout::CELL_SIZE);
            if (fz >= 0 && fz < 8 && fx >= 0 && fx < 8)
                return chunk.area_id;
        }
        return 0u;
    };
    EXPECT_EQ(area_at(0, 0), demo::AREA_EAST);
    EXPECT_EQ(area_at(110, 0), demo::AREA_WEST);
}

TEST_F(DemoZoneGame, TowerLoadsWithItsGroupsDoodadsAndWalls) {
    auto tower = wmo::load_wmo(layout::TOWER_NAME);
    ASSERT_TRUE(tower) << tower.error();
    EXPECT_EQ(tower->sub_meshes.size(), 3u);  // stone walls and plank floor, then the roof
    EXPECT_EQ(tower->textures.size(), layout::TOWER_TEXTURES.size());
    ASSERT_EQ(tower->doodads.size(), layout::TOWER_DOODADS);
    EXPECT_EQ(tower->doodads[0].set, 0u);
    EXPECT_EQ(tower->doodads[3].set, 1u);
    // Walls: the triangles standing upright, two for each of the 14 wall faces (outside
    // and inside of four walls, the door's two panels and lintel each, and its jambs).
    auto upright = std::count_if(tower->collision.begin(), tower->collision.end(), [](const auto& t) {
        // A triangle is nine floats, three per corner. The cross product of two edges gives its
        // normal, and comparing the vertical part with 0.7 of the length avoids a division. A
        // floor has its whole length in ny and is left out; a vertical wall has ny 0 and counts.
        float ax = t[3] - t[0], ay = t[4] - t[1], az = t[5] - t[2], bx = t[6] - t[0], by = t[7] - t[1],
              bz = t[8] - t[2];
        float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        return std::abs(ny) <= 0.7f * std::sqrt(nx * nx + ny * ny + nz * nz);
    });
    EXPECT_EQ(upright, 28);
}

TEST_F(DemoZoneGame, DoodadsLoadUnderTheNamesTheTilesWrite) {
    for (const auto& doodad : layout::DOODADS) {
        auto model = m2::load_m2(doodad.name);
        ASSERT_TRUE(model) << model.error();
        EXPECT_EQ(model->textures.size(), doodad.texture_count) << doodad.name;
        // A doodad with two textures is drawn in two parts, one per texture; the others are a
        // single mesh.
        EXPECT_EQ(model->sub_meshes.size(), doodad.texture_count == 2 ? 2u : 1u) << doodad.name;
    }
}

TEST_F(DemoZoneGame, SkyComesFromTheLocalLightAroundTheOrigin) {
    auto sky = lighting::load_sky();
    ASSERT_TRUE(sky) << sky.error();
    const engine::Color& top = sky->colors[2];
    // The expected colour is written as bytes out of 255. The tolerance is far below one byte
    // step, about 0.0039, so even a colour off by one step fails.
    EXPECT_NEAR(top.r(), 38 / 255.0f, 1e-4);
    EXPECT_NEAR(top.g(), 92 / 255.0f, 1e-4);
    EXPECT_NEAR(top.b(), 188 / 255.0f, 1e-4);
    EXPECT_FLOAT_EQ(sky->fog_end, 700.0f);
    EXPECT_NEAR(sky->fog_start, 245.0f, 1e-3);
}

TEST_F(DemoZoneGame, EveryLiquidHasItsThirtyFrames) {
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
        auto frames = water::load_frames(kind);
        ASSERT_TRUE(frames) << frames.error();
        EXPECT_EQ(frames->size(), 30u);
    }
}

// ---------------------------------------------------------------- the tool

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error
};

ToolRun run_tool(const std::string& arguments) {
    // The arguments go to the shell as they stand, so "a b" arrives as two arguments and a caller
    // with a path must put quotes around it. Error output is merged into standard output, since
    // the usage and error texts are checked there.
    std::string command = std::string("'") + MAKE_DEMO_ZONE_EXE + "' " + arguments + " 2>&1";
    test_support::CommandRun run = test_support::run_command(command);
    return ToolRun{run.status, std::move(run.out)};
}

TEST(DemoZoneTool, WritesTheSameBytesOnEveryRun) {
    test_support::TempDir dir;
    ToolRun run = run_tool("'" + dir.path().string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        std::string relative = std::filesystem::relative(entry.path(), dir.path()).string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> fresh{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Comparing inside EXPECT_TRUE keeps the contents of binary files out of the failure
        // message; the relative path says which file differs.
        EXPECT_TRUE(fresh == zone_file(relative)) << relative;
        ++files;
    }
    // Keeps the test from passing when the tool exits with 0 but writes few files or none, as the
    // loop would then have little to compare.
    EXPECT_GT(files, 150u);
}

TEST(DemoZoneTool, SaysWhatWentWrong) {
    test_support::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the tool is given its path as an output folder.
    std::ofstream(dir.path() / "file") << "not a folder";
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    for (const Case& c :
         {Case{"", 2, "usage: make_demo_zone OUT_DIR\n"}, Case{"a b", 2, "usage: make_demo_zone OUT_DIR\n"},
          Case{"'" + (dir.path() / "file").string() + "'", 1, "make_demo_zone: "}}) {
        ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        // Only the beginning is compared, because what follows the program's name in the third
        // case isn't fixed here.
        EXPECT_EQ(run.output.substr(0, c.output.size()), c.output) << c.arguments;
    }
}

}  // namespace
