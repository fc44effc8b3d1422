// Doodad reader: vanilla M2 files built in the test, read from bytes or fetched from a
// temporary asset folder.
#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "qel_blp_test/blp_test_files.hpp"
#include "support/asset_folder.hpp"
#include "support/model_files.hpp"
#include "world/m2/m2.hpp"

using namespace test_support;

namespace {

// Builds small M2 files in memory from DoodadFile descriptions, runs them through m2::read_m2, and
// checks the resulting sub-meshes, texture paths or exact error text. Most tests start from
// one_triangle_doodad and change the one part under test. The load tests write the same bytes into
// a temporary asset folder and go through m2::load_m2, which adds path conversion and texture
// loading. read_ok reports a failed read and then returns an empty model, so the caller's checks
// can go on without touching a missing result.
terrain::UnloadedModel read_ok(const DoodadFile& d) {
    auto model = m2::read_m2("d.m2", doodad_file(d));
    EXPECT_TRUE(model) << model.error();
    return model ? std::move(*model) : terrain::UnloadedModel{};
}

// An unexpected success gives an empty string, so the caller's comparison with the error text
// fails as well. The fixed name "d.m2" is what the expected errors start with.
std::string read_error(const FileBytes& bytes) {
    auto model = m2::read_m2("d.m2", bytes);
    EXPECT_FALSE(model);
    return model ? std::string() : model.error();
}

// A 1 x 1 palettized texture whose one pixel is palette entry `index`.
blp_test::Bytes tiny_blp(std::uint8_t index) {
    return blp_test::blp1_file({.content = 1, .width = 1, .height = 1}, blp_test::test_palette(), {{index}});
}

}  // namespace

// A file position (x, y, z) becomes (y, z, x) in the scene, so (1, 2, 3) is expected as (2, 3, 1).
// Normals go through the same change of axes.
TEST(DoodadRead, BuildsOneSubMeshInSceneAxesWithSwappedWinding) {
    DoodadFile d = one_triangle_doodad("Textures\\Leaf.BLP");
    // The first number holds the flags, where 1 makes the sub-mesh unlit, and the second is the
    // blend number, which is passed on unchanged.
    d.materials = {{1, 2}};
    terrain::UnloadedModel m = read_ok(d);
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    const terrain::SubMesh& s = m.model.sub_meshes[0];
    EXPECT_EQ(s.mesh.positions, (std::vector<glm::vec3>{{2, 3, 1}, {5, 6, 4}, {8, 9, 7}}));
    EXPECT_EQ(s.mesh.normals, (std::vector<glm::vec3>{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}));
    EXPECT_EQ(s.mesh.uvs, (std::vector<glm::vec2>{{0, 0.5f}, {1, 0}, {0, 1}}));
    // The second and third corner of the triangle trade places: 0, 1, 2 becomes 0, 2, 1.
    EXPECT_EQ(s.mesh.indices, (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(s.texture, 0u);
    EXPECT_EQ(s.blend, 2);
    EXPECT_TRUE(s.unlit);
    // Paths are stored in lower case with forward slashes, whatever the file's spelling.
    EXPECT_EQ(m.texture_paths, (std::vector<std::string>{"textures/leaf.blp"}));
    EXPECT_TRUE(m.model.doodads.empty());
    EXPECT_TRUE(m.model.collision.empty());
}

TEST(DoodadRead, CopiesAVertexOncePerBatchAndLeavesAPartialTriangleAlone) {
    DoodadFile d = one_triangle_doodad();
    d.vertices.push_back({{10, 11, 12}});
    d.vertex_list = {0, 1, 2, 3};
    d.triangles = {0, 1, 2, 2, 1, 3, 0};  // seven entries: two triangles and one spare
    // Each range is a start and a count in the triangle list. The first takes all seven entries,
    // the second just the first triangle.
    d.sub_meshes = {{0, 7}, {0, 3}};
    d.batches = {{0, 0, 0}, {1, 0, 0}};
    terrain::UnloadedModel m = read_ok(d);
    ASSERT_EQ(m.model.sub_meshes.size(), 2u);
    EXPECT_EQ(m.model.sub_meshes[0].mesh.positions.size(), 4u);
    // Triangles (0, 1, 2) and (2, 1, 3) come out as (0, 2, 1) and (2, 3, 1). The spare seventh
    // entry has no partners to swap with and stays at the end.
    EXPECT_EQ(m.model.sub_meshes[0].mesh.indices, (std::vector<std::uint32_t>{0, 2, 1, 2, 3, 1, 0}));
    // The second batch copies its vertices again.
    EXPECT_EQ(m.model.sub_meshes[1].mesh.positions.size(), 3u);
    // Both batches name one texture path: one entry.
    EXPECT_EQ(m.texture_paths.size(), 1u);
    EXPECT_EQ(m.model.sub_meshes[1].texture, 0u);
}

TEST(DoodadRead, UsesTheFirstViewOnly) {
    DoodadFile d = one_triangle_doodad();
    d.view_count = 2;
    // If this view were read in place of the first, its triangle would use one vertex three times
    // and give one position, not three.
    d.second_view_triangles = {2, 2, 2};
    terrain::UnloadedModel m = read_ok(d);
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    EXPECT_EQ(m.model.sub_meshes[0].mesh.positions.size(), 3u);
}

// A batch that cannot be drawn is dropped without failing the file: read_ok still expects a model,
// just one without sub-meshes.
TEST(DoodadRead, SkipsBatchesItCannotDraw) {
    struct Case {
        const char* what;
        void (*change)(DoodadFile&);
        // Paths still listed after the batch is dropped. It shows how far the reader got: 0 if it
        // gave up before taking the texture, 1 if after.
        std::size_t texture_paths;
    };
    const Case cases[] = {
        {"sub-mesh index out of range", [](DoodadFile& d) { d.batches[0].sub_mesh = 1; }, 0},
        {"texture combination out of range", [](DoodadFile& d) { d.batches[0].texture_combo = 1; }, 0},
        {"lookup names a missing texture", [](DoodadFile& d) { d.texture_lookup[0] = 1; }, 0},
        {"texture filled in by the game", [](DoodadFile& d) { d.textures[0].type = 2; }, 0},
        // The texture was already taken when the range turned out too long: it stays.
        {"range one past the triangle list",
         [](DoodadFile& d) {
             // Start 1 plus count 3 ends at 4, but the list has three entries.
             d.sub_meshes[0] = {1, 3};
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoodadFile d = one_triangle_doodad();
        c.change(d);
        terrain::UnloadedModel m = read_ok(d);
        EXPECT_TRUE(m.model.sub_meshes.empty());
        EXPECT_EQ(m.texture_paths.size(), c.texture_paths);
    }
}

// The allowed side of the same limit: start 1 plus count 3 ends at 4, exactly the length of this
// list.
TEST(DoodadRead, KeepsARangeEndingAtTheEndOfTheTriangleList) {
    DoodadFile d = one_triangle_doodad();
    d.triangles = {0, 0, 1, 2};
    d.sub_meshes = {{1, 3}};
    EXPECT_EQ(read_ok(d).model.sub_meshes.size(), 1u);
}

TEST(DoodadRead, MissingMaterialDrawsOpaqueAndLit) {
    DoodadFile d = one_triangle_doodad();
    // The one material present is unlit with blend 4, so falling back to it instead of to the
    // defaults would show in both checks below.
    d.materials = {{1, 4}};
    d.batches[0].material = 1;
    terrain::UnloadedModel m = read_ok(d);
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    EXPECT_EQ(m.model.sub_meshes[0].blend, 0);
    EXPECT_FALSE(m.model.sub_meshes[0].unlit);
}

TEST(DoodadRead, AnEmptyRangeGivesAnEmptySubMesh) {
    DoodadFile d = one_triangle_doodad();
    // The range starts at 3, the length of the list, and takes nothing. That is within bounds, so
    // the batch yields a sub-mesh with no content instead of being skipped.
    d.sub_meshes = {{3, 0}};
    terrain::UnloadedModel m = read_ok(d);
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    EXPECT_TRUE(m.model.sub_meshes[0].mesh.positions.empty());
    EXPECT_TRUE(m.model.sub_meshes[0].mesh.indices.empty());
}

TEST(DoodadRead, DamagedFilesGiveTheirErrors) {
    // Changes the description before the file is built, so the damage is in the content while the
    // file is still laid out by the normal builder.
    const auto with = [](void (*change)(DoodadFile&)) {
        DoodadFile d = one_triangle_doodad();
        change(d);
        return doodad_file(d);
    };
    // Overwrites one 32-bit field in finished bytes, which lets a header count or offset disagree
    // with the data that is really there.
    const auto patched = [](std::size_t at, std::uint32_t value) {
        FileBytes b = doodad_file(one_triangle_doodad());
        put_u32(b, at, value);
        return b;
    };
    FileBytes file = doodad_file(one_triangle_doodad());
    struct Case {
        const char* what;
        FileBytes bytes;
        std::string error;
    };
    // Triangles are resolved in two steps: a triangle entry indexes the vertex list, and that
    // entry indexes the vertices. Each step has its own case, with index 3 where three entries
    // exist, and both give the same error. The view offset case points exactly at the file's end,
    // where no byte is left to read.
    const Case cases[] = {
        {"three bytes", {'M', 'D', '2'}, "d.m2: not a vanilla M2"},
        {"other magic",
         [] {
             FileBytes b = doodad_file(one_triangle_doodad());
             b[0] = 'X';
             return b;
         }(),
         "d.m2: not a vanilla M2"},
        {"version 264", with([](DoodadFile& d) { d.version = 264; }), "d.m2: not a vanilla M2"},
        {"header cut short", FileBytes(file.begin(), file.begin() + 100), "d.m2: M2 data out of bounds"},
        {"vertex count past the end", patched(DOODAD_VERTICES_AT, 1000), "d.m2: M2 data out of bounds"},
        {"lookup offset past the end", patched(DOODAD_LOOKUP_AT + 4, 0xFFFF'FFF0),
         "d.m2: M2 data out of bounds"},
        {"view offset past the end", patched(DOODAD_VIEWS_AT + 4, static_cast<std::uint32_t>(file.size())),
         "d.m2: M2 data out of bounds"},
        {"no views", with([](DoodadFile& d) { d.view_count = 0; }), "d.m2: no skin profile"},
        {"triangle past the vertex list", with([](DoodadFile& d) { d.triangles[2] = 3; }),
         "d.m2: bad vertex index"},
        {"vertex list past the vertices", with([](DoodadFile& d) { d.vertex_list[1] = 3; }),
         "d.m2: bad vertex index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_error(c.bytes), c.error);
    }
}

// Names are checked for every texture record, before it matters whether a batch uses the texture.
TEST(DoodadRead, ATextureNameRunningPastTheEndFailsEvenWhenUnused) {
    DoodadFile d = one_triangle_doodad();
    d.textures.push_back({0, "unused.blp"});
    FileBytes b = doodad_file(d);
    // The header stores a count followed by an offset, so the offset of the texture records is
    // four bytes in.
    const std::uint32_t records = *m2::read_u32_at(b, DOODAD_TEXTURES_AT + 4);
    // A record takes 16 bytes, so adding 16 reaches the second one. Its name length is at byte 8
    // and its name offset at byte 12.
    const std::uint32_t name_at = *m2::read_u32_at(b, records + 16 + 12);
    // One byte too long: with a file of 500 bytes and a name at 480, length 21 fails, while the 20
    // written further down ends exactly at the end and passes.
    put_u32(b, records + 16 + 8, static_cast<std::uint32_t>(b.size()) - name_at + 1);
    EXPECT_EQ(read_error(b), "d.m2: texture name out of bounds");
    put_u32(b, records + 16 + 8, static_cast<std::uint32_t>(b.size()) - name_at);
    EXPECT_TRUE(m2::read_m2("d.m2", b));
}

TEST(DoodadRead, TextureNamesHaveABoundedLength) {
    // Many texture records all naming the rest of a large file would otherwise copy it
    // once per record.
    DoodadFile d = one_triangle_doodad(std::string(m2::MAX_NAME_LENGTH - 1, 'a'));
    EXPECT_TRUE(m2::read_m2("d.m2", doodad_file(d)));  // the stored name has its NUL too
    // One more letter makes the stored length, NUL included, MAX_NAME_LENGTH + 1, the first length
    // refused.
    d.textures[0].name.push_back('a');
    EXPECT_EQ(read_error(doodad_file(d)), "d.m2: texture name too long");
}

TEST(DoodadRead, BatchesMayNotMultiplyTheModelBeyondItsFileSize) {
    // One range of 3000 entries over three vertices, drawn by two and then three batches:
    // the file is about 6,400 bytes, so 6,000 indices pass and 9,000 do not.
    DoodadFile d = one_triangle_doodad();
    d.triangles.clear();
    // The 3000 entries take two bytes each, so they make up about 6,000 bytes of the file.
    for (int i = 0; i < 3000; ++i)
        d.triangles.push_back(static_cast<std::uint16_t>(i % 3));
    d.sub_meshes = {{0, 3000}};
    d.batches = {{0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(read_ok(d).model.sub_meshes.size(), 2u);
    // The third batch adds little more than its own record to the file, but another 3000 indices
    // to the model.
    d.batches.push_back({0, 0, 0});
    EXPECT_EQ(read_error(doodad_file(d)), "d.m2: model too large");
}

TEST(DoodadRead, TextureNamesAreDecodedLeniently) {
    // The length is given because a plain C string would stop at the first NUL. The 11 bytes
    // include the two written NULs and the literal's own terminator, and all three are trimmed
    // from the path. The byte 0xFF is not valid UTF-8 and becomes U+FFFD, stored as EF BF BD.
    DoodadFile d = one_triangle_doodad(std::string("A\xFF\\B.blp\0\0", 11));
    EXPECT_EQ(read_ok(d).texture_paths, (std::vector<std::string>{"a\xEF\xBF\xBD/b.blp"}));
}

// Lower case and forward slashes apply to every name, even when the extension is kept. The
// extension is what follows the last dot, so the dot in the folder "a.b" is left alone.
TEST(DoodadPath, ReplacesOnlyTheThreeLetterModelExtensions) {
    const std::pair<const char*, const char*> cases[] = {
        {"World\\Tree\\Oak.MDX", "world/tree/oak.m2"},
        {"a/b.mdl", "a/b.m2"},
        {"a/b.Mdl", "a/b.m2"},
        {"a/b.mdxx", "a/b.mdxx"},
        {"a/nodot", "a/nodot"},
        {"A/B.M2", "a/b.m2"},
        {"a.b/c.mdx", "a.b/c.m2"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(m2::doodad_path(in), out) << in;
    }
}

TEST(DoodadLoad, FetchesTheM2AndLoadsItsTextures) {
    AssetFolder folder;
    DoodadFile d = one_triangle_doodad("Textures\\Leaf.blp");
    // The file is stored under the converted name, because load_m2 turns "World\\Oak.MDX" into
    // "world/oak.m2" before fetching.
    folder.write("world/oak.m2", doodad_file(d));
    folder.write("textures/leaf.blp", tiny_blp(7));
    auto model = m2::load_m2("World\\Oak.MDX");
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->textures.size(), 1u);
    EXPECT_EQ(model->textures[0].width, 1u);
    EXPECT_EQ(model->sub_meshes.size(), 1u);
}

TEST(DoodadLoad, ErrorsNameTheFetchedPathAndPassFetchAndTextureErrorsThrough) {
    AssetFolder folder;
    auto missing = m2::load_m2("world/missing.mdx");
    ASSERT_FALSE(missing);
    // The fetch error comes back unchanged and is the one for the .m2 path, not for the requested
    // .mdx.
    EXPECT_EQ(missing.error(), assets::fetch_asset("world/missing.m2").error());

    DoodadFile d = one_triangle_doodad();
    d.view_count = 0;
    folder.write("world/bad.m2", doodad_file(d));
    // Reader errors carry the converted path too, not the spelling the caller used.
    EXPECT_EQ(m2::load_m2("World/Bad.mdl").error(), "world/bad.m2: no skin profile");

    folder.write("world/untextured.m2", doodad_file(one_triangle_doodad("textures/gone.blp")));
    auto untextured = m2::load_m2("world/untextured.m2");
    ASSERT_FALSE(untextured);
    // One texture that cannot be fetched fails the whole model, with the texture's own fetch
    // error.
    EXPECT_EQ(untextured.error(), assets::fetch_asset("textures/gone.blp").error());
}
