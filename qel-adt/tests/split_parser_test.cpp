#include "split_parser.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"
#include "api.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::chunk;

namespace {

template <typename Parser>
auto run(const Bytes& file, Parser parser) {
    ByteStream s(file.v);
    auto map = discover_chunks(s);
    EXPECT_TRUE(map);
    return parser(s, *map, detect_adt_version(*map));
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values)
        b.u32(v);
    return b;
}

}  // namespace

TEST(ObjFile, ReadsListsAndEachMapChunksReferences) {
    Bytes file;
    file.chunk("MMDX", Bytes{}.text("a.m2").u8(0).text("b.m2").u8(0));
    file.chunk("MMDX", Bytes{}.text("ignored.m2"));
    file.chunk("MMID", u32s({0, 5}));
    file.chunk("MWMO", Bytes{}.text("c.wmo"));
    file.chunk("MWID", u32s({0}));
    file.chunk("MDDF", Bytes{}.zeros(36));
    file.chunk("MODF", Bytes{}.zeros(64));
    file.chunk("MCNK", Bytes{}.chunk("MCRD", u32s({1, 2})).chunk("MCRW", u32s({3, 4, 5})));
    file.chunk("MCNK", Bytes{}.chunk("MCLY", Bytes{}.zeros(16)));
    file.chunk("MCNK", Bytes{}.chunk("MCRD", Bytes{}.u32(9).u16(1)).chunk("MCRD", u32s({7})));
    auto r = run(file, read_obj_file);
    ASSERT_TRUE(r) << r.error().message();
    const ObjAdt& obj = r->file;
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_EQ(obj.models, (std::vector<std::string>{"a.m2", "b.m2"}));
    EXPECT_EQ(obj.model_offsets, (std::vector<std::uint32_t>{0, 5}));
    EXPECT_EQ(obj.wmos, (std::vector<std::string>{"c.wmo"}));
    EXPECT_EQ(obj.doodad_placements.size(), 1u);
    EXPECT_EQ(obj.wmo_placements.size(), 1u);
    ASSERT_EQ(obj.mcnks.size(), 3u);
    EXPECT_EQ(obj.mcnks[0].mcrd.doodad_refs, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(obj.mcnks[0].mcrw.wmo_refs, (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(obj.mcnks[1].index, 1u);
    EXPECT_TRUE(obj.mcnks[1].mcrd.doodad_refs.empty());
    EXPECT_EQ(obj.mcnks[2].mcrd.doodad_refs, (std::vector<std::uint32_t>{7}));  // the later sub-chunk wins
}

TEST(ObjFile, ReferencesStopAtTheEndOfTheFile) {
    Bytes file;
    file.chunk("MMDX", Bytes{}.text("a.m2"));
    file.chunk("MCNK", Bytes{}.chunk("MCRD", Bytes{}.u32(4).u16(0)));  // size 6: one reference
    file.chunk("MCNK", Bytes{}.header("MCRW", 40).u32(8).u32(9).u16(1));  // claims more than the file has
    auto r = run(file, read_obj_file);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->file.mcnks.size(), 2u);
    EXPECT_EQ(r->file.mcnks[0].mcrd.doodad_refs, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(r->file.mcnks[1].mcrw.wmo_refs, (std::vector<std::uint32_t>{8, 9}));
}

TEST(ObjFile, SubchunkHeaderCutByTheFileEndsThatWalkQuietly) {
    Bytes file;
    file.chunk("MMDX", Bytes{}.text("a.m2"));
    file.chunk("MCNK", Bytes{}.chunk("MCRD", Bytes{}.u32(7)).u32(0x12345678));  // 4 stray bytes end the file
    auto r = run(file, read_obj_file);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->file.mcnks.size(), 1u);
    EXPECT_EQ(r->file.mcnks[0].mcrd.doodad_refs, (std::vector<std::uint32_t>{7}));
    EXPECT_TRUE(r->warnings.empty());
}

TEST(ObjFile, WithoutMapChunksHasNoEntries) {
    auto r = run(Bytes{}.chunk("MODF", Bytes{}.zeros(100)).zeros(4), read_obj_file);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->file.mcnks.empty());
    EXPECT_EQ(r->file.wmo_placements.size(), 1u);
}

TEST(TexFile, ReadsTexturesLayersAndAlphaMaps) {
    Bytes file;
    file.chunk("MTEX", Bytes{}.text("t.blp").u8(0));
    file.chunk("MCNK",
               Bytes{}.chunk("MCLY", Bytes{}.u32(3).zeros(12).zeros(5)).chunk("MCAL", Bytes{}.fill(9, 4)));
    file.chunk("MCNK", Bytes{});
    auto r = run(file, read_tex_file);
    ASSERT_TRUE(r) << r.error().message();
    const TexAdt& tex = r->file;
    EXPECT_EQ(tex.textures, (std::vector<std::string>{"t.blp"}));
    EXPECT_FALSE(tex.texture_params);
    ASSERT_EQ(tex.mcnks.size(), 2u);
    ASSERT_TRUE(tex.mcnks[0].mcly);
    EXPECT_EQ(tex.mcnks[0].mcly->layers.at(0).texture_id, 3u);
    EXPECT_EQ(tex.mcnks[0].mcal->data, std::vector<std::uint8_t>(9, 4));
    EXPECT_FALSE(tex.mcnks[1].mcly || tex.mcnks[1].mcal);
}

TEST(TexFile, TextureParamsAreReadForTheNewestGeneration) {
    Bytes file;
    file.chunk("MTEX", Bytes{});
    file.chunk("MTXP", Bytes{}.u32(1).f32(2).f32(3).u32(0).zeros(20));
    auto r = run(file, read_tex_file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file.version, AdtVersion::Gen5);
    ASSERT_TRUE(r->file.texture_params);
    ASSERT_EQ(r->file.texture_params->size(), 2u);
    EXPECT_EQ((*r->file.texture_params)[0].height_offset, 3.0f);
}

TEST(TexFile, AlphaMapRunningPastTheFileFailsTheFile) {
    Bytes file;
    file.chunk("MTEX", Bytes{});
    file.header("MCNK", 20).header("MCAL", 0xFFFFFF00).zeros(12);
    auto r = run(file, read_tex_file);
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().source(), nullptr) << r.error().debug_string();
    EXPECT_EQ(r.error().source()->kind, IoErrorKind::UnexpectedEof);
}

TEST(LodFile, CarriesItsVersionAndOneWarning) {
    const Bytes file = Bytes{}.chunk("MHDR", Bytes{}.zeros(64)).chunk("MFBO", Bytes{}.zeros(36));
    auto r = run(file, read_lod_file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file.version, AdtVersion::Gen2);
    EXPECT_EQ(r->warnings, (std::vector<std::string>{"LOD file format not yet fully implemented"}));
}

TEST(TexFile, AlphaMapsOverlappingLaterChunksCannotCopyMoreThanTheFileHolds) {
    Bytes file;
    file.chunk("MTEX", Bytes{});
    std::vector<std::size_t> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(file.size());
        file.header("MCNK", 8).header("MCAL", 0);  // each alpha map runs to the end of the file
    }
    file.chunk("ZZZZ", Bytes{}.zeros(2000));
    for (std::size_t start : starts)
        file.set_u32(start + 12, static_cast<std::uint32_t>(file.size() - start - 16));
    auto r = run(file, read_tex_file);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<AdtError::MemoryLimitExceeded>(r.error().value))
        << r.error().debug_string();
    EXPECT_EQ(r.error().message().rfind("Memory limit exceeded: attempted to allocate ", 0), 0u);
}
