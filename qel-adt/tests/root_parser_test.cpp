#include "root_parser.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"
#include "api.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::chunk;
using adt_test::LogCapture;
using adt_test::McnkBuilder;
namespace f = adt_test::mcnk_field;

namespace {

// A map chunk with heights, normals and one texture layer.
Bytes terrain_chunk(float height, std::uint32_t area) {
    McnkBuilder m;
    m.set(f::MCVT, m.add("MCVT", adt_test::floats(145, height, 0)));
    m.set(f::MCNR, m.add("MCNR", Bytes{}.zeros(448)));
    m.set(f::OFS_LAYER, m.add("MCLY", Bytes{}.u32(0).u32(0).u32(0).u32(0)));
    m.set(f::AREA_ID, area);
    return m.chunk();
}

Bytes mhdr(std::uint32_t flags = 0) { return chunk("MHDR", Bytes{}.u32(flags).zeros(60)); }

Bytes mcin() {
    Bytes b;
    for (std::uint32_t i = 0; i < 256; ++i)
        b.u32(i).u32(2 * i).u32(0).u32(7);
    return chunk("MCIN", b);
}

// A classic root tile: header, index, names, offsets, placements and three map chunks.
Bytes classic_root() {
    Bytes b;
    b.raw(mhdr(1)).raw(mcin());
    b.chunk("MTEX", Bytes{}.text("a.blp").u8(0).u8(0).text("b.blp"));
    b.chunk("MMDX", Bytes{}.text("tree.m2").u8(0));
    b.chunk("MMID", Bytes{}.u32(0).u32(8).u16(1));
    b.chunk("MWMO", Bytes{}.u8(0).text("hall.wmo").u8(0));
    b.chunk("MWID", Bytes{}.u32(0));
    b.chunk("MDDF", Bytes{}.zeros(72));
    b.chunk("MODF", Bytes{}.zeros(64 + 10));
    for (int i = 0; i < 3; ++i)
        b.raw(terrain_chunk(static_cast<float>(i), 100 + i));
    return b;
}

tl::expected<RootAdt, AdtError> parse_root(const Bytes& file) {
    ByteStream s(file.v);
    auto map = discover_chunks(s);
    if (!map)
        return tl::unexpected(map.error());
    auto root = parse_root_adt(s, *map, detect_adt_version(*map));
    if (!root)
        return tl::unexpected(root.error());
    return std::move(root->file);
}

}  // namespace

TEST(RootParser, ReadsAClassicTile) {
    auto r = parse_root(classic_root());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, AdtVersion::Gen1Early);
    EXPECT_EQ(r->header.flags, 1u);
    ASSERT_EQ(r->mcin_entries.size(), 256u);
    EXPECT_EQ(r->mcin_entries[255].size, 510u);
    EXPECT_EQ(r->textures, (std::vector<std::string>{"a.blp", "b.blp"}));
    EXPECT_EQ(r->models, (std::vector<std::string>{"tree.m2"}));
    EXPECT_EQ(r->model_offsets, (std::vector<std::uint32_t>{0, 8}));
    EXPECT_EQ(r->wmos, (std::vector<std::string>{"hall.wmo"}));
    EXPECT_EQ(r->wmo_offsets.size(), 1u);
    EXPECT_EQ(r->doodad_placements.size(), 2u);
    EXPECT_EQ(r->wmo_placements.size(), 1u);
    ASSERT_EQ(r->mcnk_chunks.size(), 3u);
    EXPECT_EQ(r->mcnk_chunks[2].header.area_id, 102u);
    EXPECT_EQ(r->mcnk_chunks[2].mcvt->heights[0], 2.0f);
    EXPECT_FALSE(r->flight_bounds || r->water || r->texture_flags || r->texture_params || r->amplifier ||
                 r->blend_mesh_headers);
}

TEST(RootParser, MissingRequiredChunksAreNamedInOrder) {
    struct Case {
        Bytes file;
        std::string message;
    };
    const Bytes chunk_only = terrain_chunk(0, 0);
    const Bytes tex = chunk("MTEX", Bytes{}.text("a"));
    const Case cases[] = {
        {Bytes{}.raw(chunk_only).raw(mcin()).raw(tex), "Missing required chunk: ChunkId([82, 68, 72, 77])"},
        {Bytes{}.raw(mhdr()).raw(chunk_only).raw(tex), "Missing required chunk: ChunkId([78, 73, 67, 77])"},
        {Bytes{}.raw(mhdr()).raw(chunk_only).raw(mcin()),
         "Missing required chunk: ChunkId([88, 69, 84, 77])"},
    };
    for (const auto& c : cases) {
        auto r = parse_root(c.file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(RootParser, SplitRootNeedsNeitherIndexNorTextures) {
    auto r = parse_root(Bytes{}.raw(mhdr()).raw(terrain_chunk(0, 0)));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->mcin_entries.empty());
    EXPECT_TRUE(r->textures.empty());
    EXPECT_EQ(r->version, AdtVersion::Gen4);
}

TEST(RootParser, UnreadableTileHeaderIsAChunkParseError) {
    const Bytes file = Bytes{}.chunk("MCNK", Bytes{}.zeros(4)).header("MHDR", 0);
    ByteStream s(file.v);
    auto r = parse_adt(s);
    ASSERT_FALSE(r);
    const auto* e = std::get_if<AdtError::ChunkParseError>(&r.error().value);
    ASSERT_NE(e, nullptr) << r.error().debug_string();
    EXPECT_EQ(e->chunk, chunk_ids::MHDR);
    EXPECT_EQ(e->offset, 12u);
    EXPECT_NE(e->details.find("While parsing field 'flags' in MhdrChunk"), std::string::npos);
    EXPECT_EQ(r.error().message().rfind("Chunk parse error for ChunkId([82, 68, 72, 77]) at offset 12:", 0),
              0u);
}

TEST(RootParser, TileHeaderIsReadWhateverItsChunkSize) {
    Bytes file = Bytes{}.header("MHDR", 0).raw(terrain_chunk(0, 0));
    auto r = parse_root(file);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->header.flags, chunk_ids::MCNK.value());  // the MCNK chunk's id bytes
}

TEST(RootParser, ShortIndexIsAChunkParseError) {
    Bytes file =
        Bytes{}.raw(mhdr()).raw(terrain_chunk(0, 0)).chunk("MTEX", Bytes{}).chunk("MCIN", Bytes{}.zeros(100));
    auto r = parse_root(file);
    ASSERT_FALSE(r);
    const auto* e = std::get_if<AdtError::ChunkParseError>(&r.error().value);
    ASSERT_NE(e, nullptr) << r.error().debug_string();
    EXPECT_EQ(e->chunk, chunk_ids::MCIN);
    EXPECT_NE(e->details.find("in McinEntry"), std::string::npos);
}

TEST(RootParser, FailingMapChunkIsLoggedAndFailsTheTile) {
    LogCapture log("qel_adt::root_parser");
    McnkBuilder bad;
    bad.set(f::OFS_SHADOW, bad.add("MCSH", Bytes{}.zeros(10))).set(f::SIZE_SHADOW, 10);
    Bytes file = classic_root();
    const std::size_t bad_offset = file.size();
    file.raw(bad.chunk()).raw(terrain_chunk(9, 9));
    auto r = parse_root(file);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<AdtError::ReaderError>(r.error().value)) << r.error().debug_string();
    EXPECT_NE(r.error().message().find("While parsing field 'shadow_map' in McshChunk"), std::string::npos);
    EXPECT_NE(log.text().find(fmt::format("error|Failed to parse MCNK chunk 3 at offset {}: ", bad_offset)),
              std::string::npos)
        << log.text();
}

TEST(RootParser, NamesAreDecodedLenientlyAndOnlyTheFirstChunkOfAnIdCounts) {
    Bytes file = Bytes{}.raw(mhdr()).raw(mcin());
    file.chunk("MTEX", Bytes{}.text("x").u8(0xC3).text("y").u8(0));
    file.chunk("MTEX", Bytes{}.text("second.blp"));
    file.raw(terrain_chunk(0, 0));
    auto r = parse_root(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textures, (std::vector<std::string>{"x\xEF\xBF\xBDy"}));
}

TEST(RootParser, GenerationGatesDecideWhichOptionalChunksAreRead) {
    const Bytes base = classic_root();
    const Bytes mfbo = chunk("MFBO", Bytes{}.i16(-5).zeros(16).i16(7).zeros(16));
    const Bytes mh2o_empty = chunk("MH2O", Bytes{}.zeros(3072));
    const Bytes mtxf = chunk("MTXF", Bytes{}.u32(1).u32(2));
    const Bytes mamp = chunk("MAMP", Bytes{}.u32(3));
    const Bytes mtxp = chunk("MTXP", Bytes{}.zeros(40));
    const Bytes mbmh = chunk("MBMH", Bytes{}.zeros(28));

    auto gen2 = parse_root(Bytes{base}.raw(mfbo));
    ASSERT_TRUE(gen2);
    EXPECT_EQ(gen2->version, AdtVersion::Gen2);
    ASSERT_TRUE(gen2->flight_bounds);
    EXPECT_EQ(gen2->flight_bounds->max_plane[0], -5);
    EXPECT_EQ(gen2->flight_bounds->min_plane[0], 7);

    auto gen3 = parse_root(Bytes{base}.raw(mtxf).raw(mfbo));
    ASSERT_TRUE(gen3);
    EXPECT_EQ(gen3->version, AdtVersion::Gen3);
    EXPECT_EQ(gen3->texture_flags, (std::vector<std::uint32_t>{1, 2}));  // nothing from MFBO after it
    EXPECT_TRUE(gen3->flight_bounds);

    auto water_only = parse_root(Bytes{base}.raw(mh2o_empty));
    ASSERT_TRUE(water_only);
    EXPECT_EQ(water_only->version, AdtVersion::Gen3);
    EXPECT_FALSE(water_only->flight_bounds);
    EXPECT_FALSE(water_only->water);  // no header announces instances
    EXPECT_FALSE(water_only->texture_flags);

    auto gen4 = parse_root(Bytes{base}.raw(mamp).raw(mbmh));
    ASSERT_TRUE(gen4);
    EXPECT_EQ(gen4->version, AdtVersion::Gen4);
    EXPECT_EQ(gen4->amplifier->amplifier, 3u);
    EXPECT_FALSE(gen4->blend_mesh_headers);  // blend meshes need MTXP

    auto gen5 = parse_root(Bytes{base}.raw(mtxp).raw(mbmh).raw(mamp));
    ASSERT_TRUE(gen5);
    EXPECT_EQ(gen5->version, AdtVersion::Gen5);
    EXPECT_EQ(gen5->texture_params->size(), 2u);
    EXPECT_EQ(gen5->blend_mesh_headers->entries.size(), 1u);
    EXPECT_FALSE(gen5->blend_mesh_vertices);
    EXPECT_TRUE(gen5->amplifier);
}

TEST(RootParser, FlightBoundsCutByTheEndOfTheFileFailTheTile) {
    auto r = parse_root(Bytes{classic_root()}.header("MFBO", 0).zeros(10));
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<AdtError::ReaderError>(r.error().value));
    EXPECT_NE(r.error().message().find("in MfboChunk"), std::string::npos) << r.error().message();
}

TEST(RootParser, MapChunksSharingOneAlphaMapCannotCopyMoreThanTheFileHolds) {
    Bytes file = Bytes{}.raw(mhdr()).raw(mcin()).chunk("MTEX", Bytes{});
    std::vector<std::size_t> starts;
    for (int i = 0; i < 3; ++i) {
        starts.push_back(file.size());
        McnkBuilder m;
        m.set(f::SIZE_ALPHA, 3000);
        file.raw(m.chunk());
    }
    const std::size_t shared = file.size();
    file.chunk("MCAL", Bytes{}.zeros(3000));
    for (std::size_t start : starts)
        file.set_u32(start + 8 + f::OFS_ALPHA, static_cast<std::uint32_t>(shared - start));

    auto r = parse_root(file);
    ASSERT_FALSE(r);
    const auto* e = std::get_if<AdtError::MemoryLimitExceeded>(&r.error().value);
    ASSERT_NE(e, nullptr) << r.error().debug_string();
    EXPECT_EQ(e->limit, file.size());
    EXPECT_GT(e->requested, file.size());  // the third copy is the one refused

    // One map chunk pointing there is fine.
    Bytes one = Bytes{}.raw(mhdr()).raw(mcin()).chunk("MTEX", Bytes{});
    McnkBuilder m;
    m.set(f::OFS_ALPHA, m.add("MCAL", Bytes{}.zeros(3000))).set(f::SIZE_ALPHA, 3000);
    one.raw(m.chunk());
    auto ok = parse_root(one);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->mcnk_chunks[0].mcal->data.size(), 3000u);
}

TEST(RootParser, TinyMapChunksCannotEachTakeAHeaderFromTheBytesAfterThem) {
    // 16-byte map chunks whose 128-byte headers are read from the chunks after them; each
    // one parses (scan flag set, a two-value reference list, a shadow map), so without a
    // bound every 16 bytes of file would become a whole map-chunk record.
    Bytes file = mhdr();
    for (int i = 0; i < 2000; ++i)
        file.header("MCNK", 8).u32(0x200).u32(0);
    file.zeros(1024);
    auto r = parse_root(file);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<AdtError::MemoryLimitExceeded>(r.error().value))
        << r.error().debug_string();

    Bytes few = mhdr();
    for (int i = 0; i < 10; ++i)
        few.header("MCNK", 8).u32(0x200).u32(0);
    few.zeros(4096);
    auto ok = parse_root(few);
    ASSERT_TRUE(ok) << ok.error().debug_string();
    EXPECT_EQ(ok->mcnk_chunks.size(), 10u);
    EXPECT_TRUE(ok->mcnk_chunks[0].mcsh);
}

TEST(RootParser, WholeTileWithWaterAndFlightBoundsThroughTheEntry) {
    Bytes water = Bytes{}.zeros(256 * 12);
    const std::uint32_t instances = static_cast<std::uint32_t>(water.size());
    water.u16(2).u16(2).f32(0).f32(1).u8(0).u8(0).u8(1).u8(1).u32(0).u32(instances + 24);  // depth-only 2x2
    water.u8(10).u8(11).u8(12).u8(13);
    water.set_u32(5 * 12, instances);
    water.set_u32(5 * 12 + 4, 1);
    const Bytes file = Bytes{classic_root()}.chunk("MFBO", Bytes{}.zeros(36)).chunk("MH2O", water);

    auto parsed = parse_adt(std::span<const std::uint8_t>(file.v));
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->kind, AdtFileType::Root);
    const RootAdt& r = *parsed->root();
    EXPECT_EQ(r.version, AdtVersion::Gen3);
    EXPECT_EQ(r.mcnk_chunks.size(), 3u);
    EXPECT_EQ(r.textures.size(), 2u);
    EXPECT_TRUE(r.flight_bounds);
    ASSERT_TRUE(r.water);
    const Mh2oEntry& e = r.water->entries.at(5);
    ASSERT_EQ(e.instances.size(), 1u);
    EXPECT_EQ(e.instances[0].liquid_type, 2);
    const auto& grid = std::get<VertexGrid<DepthOnlyVertex>>(*e.vertex_data[0]);
    EXPECT_EQ(grid[0]->depth, 10);
    EXPECT_EQ(grid[10]->depth, 13);
    EXPECT_FALSE(grid[2]);
}
