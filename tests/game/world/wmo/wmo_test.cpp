// World-object reader: root and group files built in the test.
#include <gtest/gtest.h>

#include <cmath>

#include "data/assets/assets.hpp"
#include "qel_blp_test/blp_test_files.hpp"
#include "support/asset_folder.hpp"
#include "support/model_files.hpp"
#include "world/m2/m2.hpp"
#include "world/model/model.hpp"
#include "world/wmo/wmo.hpp"

using namespace test_support;

namespace {

// One material per texture name, blend 0, in name order.
WmoRoot root_with_textures(const std::vector<std::string>& names) {
    WmoRoot r;
    r.textures = names;
    std::vector<std::uint32_t> offsets;
    // Called for the offsets alone: a material names its texture by the byte position in the name
    // block, not by an index.
    name_block(names, &offsets);
    for (std::uint32_t at : offsets)
        r.materials.push_back({0, 0, at});
    return r;
}

// A quad of four vertices in the x-y plane of the file, two triangles.
WmoGroup quad_group() {
    WmoGroup g;
    // The corners span x and z with y at 0. Scene axes take the file's (y, z, x), so corner (1, 0,
    // 0) is expected as (0, 0, 1).
    g.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    g.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    g.indices = {0, 1, 2, 0, 2, 3};
    // By default the first triangle is a wall and the second is not, so the group gives one
    // collision triangle.
    g.triangle_flags = {0x20, 0x00};
    // A batch is first index, index count and material number; this one draws both triangles with
    // material 0.
    g.batches = {{0, 6, 0}};
    return g;
}

std::vector<wmo::Material> materials(std::size_t count) {
    std::vector<wmo::Material> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({0, 0, "t" + std::to_string(i) + ".blp"});
    return out;
}

// With the default list just material 0 exists, so a batch with a higher number has no material
// and is skipped.
terrain::UnloadedModel group_ok(const WmoGroup& g, const std::vector<wmo::Material>& m = materials(1)) {
    terrain::UnloadedModel model;
    auto read = wmo::read_group("g_000.wmo", wmo_group_file(g), m, model);
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void. The
    // error is read only when the check fails.
    EXPECT_TRUE(read) << read.error();
    return model;
}

std::string group_error(const FileBytes& bytes) {
    terrain::UnloadedModel model;
    auto read = wmo::read_group("g_000.wmo", bytes, materials(1), model);
    EXPECT_FALSE(read);
    // If the read succeeds against expectation, the empty string makes the caller's comparison
    // fail too, and no absent error is read.
    return read ? std::string() : read.error();
}

blp_test::Bytes tiny_blp() {
    return blp_test::blp1_file({.content = 1, .width = 1, .height = 1}, blp_test::test_palette(), {{3}});
}

}  // namespace

TEST(WmoChunks, SplitsChunksWithReversedIds) {
    FileBytes bytes = wmo_chunk("MOHD", {1, 2, 3});
    add_bytes(bytes, wmo_chunk("MOTX", {}));
    bytes.insert(bytes.end(), {9, 9, 9, 9, 9, 9, 9});  // fewer than 8 trailing bytes
    // The id is stored back to front, so the file begins with the last letter of MOHD.
    EXPECT_EQ(bytes[0], 'D');
    auto chunks = wmo::split_chunks(bytes);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_TRUE((*chunks)[0].is("MOHD"));
    EXPECT_EQ((*chunks)[0].data.size(), 3u);
    EXPECT_TRUE((*chunks)[1].is("MOTX"));
    EXPECT_TRUE((*chunks)[1].data.empty());
    // Seven bytes cannot hold the eight-byte header of id and size; that counts as an empty list,
    // not as an error.
    EXPECT_TRUE(wmo::split_chunks(FileBytes(7, 0))->empty());

    FileBytes cut = wmo_chunk("MOHD", {1, 2, 3});
    // The header still promises three bytes where two are left.
    cut.pop_back();
    EXPECT_EQ(wmo::split_chunks(cut).error(), "chunk out of bounds");
    // Offset 4 holds the size. In 32-bit arithmetic 8 + 0xFFFFFFFF wraps to 7, which would seem to
    // fit; the bounds check must still refuse it.
    put_u32(cut, 4, 0xFFFF'FFFF);
    EXPECT_EQ(wmo::split_chunks(cut).error(), "chunk out of bounds");

    EXPECT_EQ(wmo::find_chunk(*chunks, "MOMT", "a.wmo").error(), "a.wmo: no MOMT");
    // The MOTX chunk here has no data, and an empty chunk still counts as found.
    EXPECT_TRUE(wmo::find_chunk(*chunks, "MOTX", "a.wmo"));
}

TEST(WmoRoot, ReadsMaterialsAndGroupCount) {
    // Names are expected back in lower case with forward slashes, which is how "Tex\\A.blp"
    // becomes "tex/a.blp".
    WmoRoot r = root_with_textures({"Tex\\A.blp", "b.blp"});
    r.group_count = 3;
    r.materials[0].flags = 0x41;
    r.materials[0].blend = 0x0007'0002;  // only the low 16 bits count
    r.materials.push_back({0, 1, 0xFFFF});  // a texture offset past the block: no texture
    auto root = wmo::read_root("r.wmo", wmo_root_file(r));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->group_count, 3u);
    ASSERT_EQ(root->materials.size(), 3u);
    EXPECT_EQ(root->materials[0].flags, 0x41u);
    EXPECT_EQ(root->materials[0].blend, 2);
    EXPECT_EQ(root->materials[0].texture, "tex/a.blp");
    EXPECT_EQ(root->materials[1].texture, "b.blp");
    EXPECT_EQ(root->materials[2].texture, "");
    EXPECT_TRUE(root->doodads.empty());
}

TEST(WmoRoot, DamagedRootFilesGiveTheirErrors) {
    // Builds a root of three chunks with one left out. MOHD carries a real header, since an empty
    // one would be refused for its length; an id that matches none, such as "", drops nothing.
    const auto without = [](std::string_view dropped) {
        FileBytes file;
        for (std::string_view id : {"MOTX", "MOHD", "MOMT"}) {
            if (id != dropped)
                add_bytes(file, wmo_chunk(id, id == "MOHD" ? mohd(0) : FileBytes{}));
        }
        return file;
    };
    FileBytes short_header = wmo_chunk("MOTX", {});
    // Seven bytes, one fewer than the header needs.
    add_bytes(short_header, wmo_chunk("MOHD", FileBytes(7, 0)));
    add_bytes(short_header, wmo_chunk("MOMT", {}));
    FileBytes cut = wmo_root_file(root_with_textures({"a.blp"}));
    cut.pop_back();
    // An empty file lacks all three chunks and the error names MOTX, so that one is looked up
    // first. The error texts carry the file name in front.
    const std::pair<FileBytes, std::string> cases[] = {
        {FileBytes{}, "r.wmo: no MOTX"},
        {without("MOTX"), "r.wmo: no MOTX"},
        {without("MOHD"), "r.wmo: no MOHD"},
        {without("MOMT"), "r.wmo: no MOMT"},
        {short_header, "r.wmo: M2 data out of bounds"},
        {cut, "r.wmo: chunk out of bounds"},
    };
    for (const auto& [bytes, error] : cases) {
        auto root = wmo::read_root("r.wmo", bytes);
        ASSERT_FALSE(root) << error;
        EXPECT_EQ(root.error(), error);
    }
    // Exactly eight bytes of MOHD are enough.
    EXPECT_TRUE(wmo::read_root("r.wmo", without("")));
}

TEST(WmoDoodads, PlacesDoodadsInSceneAxesWithTheirSets) {
    std::vector<std::uint32_t> offsets;
    FileBytes modn = name_block({"Tree\\Oak.MDX", "rock.mdx", "sign.mdx"}, &offsets);
    // "Tree\\Oak.MDX" has 12 characters and a closing zero, so the next name starts at 13.
    ASSERT_EQ(offsets[1], 13u);
    // With x and w both √0.5 the quaternion is a quarter turn about the file's x axis, which
    // becomes the scene's z axis.
    const float half = std::sqrt(0.5f);
    FileBytes modd_bytes = modd({
        {offsets[0], {1, 2, 3}, {0, 0, 2, 0}, 2.5f},  // quaternion of length 2
        {0x0100'0000 | offsets[1], {0, 0, 0}, {half, 0, 0, half}, 1.0f},  // flags in the top byte
        {offsets[2], {0, 0, 0}, {0, 0, 0, 0}, 1.0f},  // cannot be normalized
        {0xFF'FFFF, {0, 0, 0}, {0, 0, 0, 1}, 1.0f},  // name offset past the block
    });
    // A set is a first doodad and a count: {1, 2} holds doodads 1 and 2, {0, 3} holds 0 to 2, and
    // doodad 3 is in neither.
    auto doodads = wmo::read_doodads(mods({{1, 2}, {0, 3}}), modn, modd_bytes);
    ASSERT_TRUE(doodads) << doodads.error();
    ASSERT_EQ(doodads->size(), 4u);
    const wmo::WmoDoodad& oak = (*doodads)[0];
    EXPECT_EQ(oak.name, "tree/oak.mdx");
    // The file's (1, 2, 3) is taken as (y, z, x).
    EXPECT_EQ(oak.transform.translation, glm::vec3(2, 3, 1));
    EXPECT_EQ(oak.transform.scale, glm::vec3(2.5f));
    // File (x, y, z, w) = (0, 0, 2, 0) becomes (y, z, x, w) = (0, 2, 0, 0), unit length.
    EXPECT_EQ(oak.transform.rotation, glm::quat(0, 0, 1, 0));
    EXPECT_EQ(oak.set, 1u);  // only the second set holds doodad 0

    EXPECT_EQ((*doodads)[1].name, "rock.mdx");
    EXPECT_EQ((*doodads)[1].set, 0u);  // held by both sets: the first wins
    EXPECT_NEAR((*doodads)[1].transform.rotation.z, half, 1e-6f);
    // glm::quat takes w first, so this is the identity. Dividing the all-zero quaternion by its
    // length would give NaN, hence the fallback.
    EXPECT_EQ((*doodads)[2].transform.rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ((*doodads)[2].set, 0u);
    // A name that cannot be found leaves an empty string and keeps the record, so the doodads
    // still match their numbers in the sets.
    EXPECT_EQ((*doodads)[3].name, "");
    EXPECT_EQ((*doodads)[3].set, wmo::NO_SET);
}

TEST(WmoDoodads, NameOffsetUsesTheLowTwentyFourBitsOnly) {
    // Sixteen filler bytes put the name at offset 0x10. The record stores 0x01000010; read whole,
    // that would be 16777232, far past the block, and the name would come back empty.
    FileBytes modn(16, 'x');
    add_text(modn, "here.mdx");
    modn.push_back(0);
    auto doodads = wmo::read_doodads({}, modn, modd({{0x0100'0010}}));
    ASSERT_TRUE(doodads);
    EXPECT_EQ((*doodads)[0].name, "here.mdx");
    EXPECT_EQ((*doodads)[0].set, wmo::NO_SET);
}

TEST(WmoDoodads, NamesHaveABoundedLength) {
    // Every record naming the rest of a large block would otherwise copy it each time.
    FileBytes modn(m2::MAX_NAME_LENGTH, 'a');
    // The block has no closing zero, so the name runs to its end: exactly the limit passes, and
    // one byte more is refused.
    EXPECT_TRUE(wmo::read_doodads({}, modn, modd({{0}})));
    modn.push_back('a');
    EXPECT_EQ(wmo::read_doodads({}, modn, modd({{0}})).error(), "name too long");
}

TEST(WmoDoodads, HugeSetRangesCostOnlyTheirDoodads) {
    // Walking these ranges entry by entry would take billions of steps for two doodads. The second
    // set's first + count also overflows 32 bits, so its end must not be computed in that width.
    auto doodads =
        wmo::read_doodads(mods({{0, 0xFFFF'FFFF}, {0xFFFF'FFFF, 0xFFFF'FFFF}}), {}, modd({{}, {}}));
    ASSERT_TRUE(doodads);
    EXPECT_EQ((*doodads)[0].set, 0u);
    EXPECT_EQ((*doodads)[1].set, 0u);
}

TEST(WmoGroup, WallTrianglesFollowTheTriangleFlags) {
    // Either 0x20 or 0x08 makes a wall, unless 0x04 is set as well: 0x24 and 0x0C are both
    // refused.
    const std::pair<std::uint8_t, bool> cases[] = {{0x20, true},  {0x08, true},  {0x28, true},
                                                   {0x24, false}, {0x0C, false}, {0x00, false}};
    for (auto [flags, wall] : cases) {
        SCOPED_TRACE(int(flags));
        WmoGroup g = quad_group();
        // The second triangle stays at 0, so the count is 1 or 0 by the tested flags alone.
        g.triangle_flags = {flags, 0};
        EXPECT_EQ(group_ok(g).model.collision.size(), wall ? 1u : 0u);
    }
}

TEST(WmoGroup, WallTrianglesKeepFileOrderInSceneAxes) {
    WmoGroup g = quad_group();
    g.triangle_flags = {0x08};  // the second triangle has no flags byte: not a wall
    terrain::UnloadedModel m = group_ok(g);
    ASSERT_EQ(m.model.collision.size(), 1u);
    // Three corners in a row: file vertices 0, 1 and 2 become (0, 0, 0), (0, 0, 1) and (0, 1, 1).
    // Their order is kept, unlike that of the drawn triangles, whose last two corners are swapped.
    EXPECT_EQ(m.model.collision[0], (collision::WallTriangle{0, 0, 0, 0, 0, 1, 0, 1, 1}));

    g.triangle_flags = {0x08, 0x08};
    g.indices[5] = 9;  // the second wall names a vertex past MOVT: left out
    // The batch covers all six indices and would fail the read with "bad vertex"; without it the
    // collision path is tested alone.
    g.batches.clear();
    EXPECT_EQ(group_ok(g).model.collision.size(), 1u);
}

TEST(WmoGroup, BatchesBecomeSubMeshesWithSwappedWinding) {
    terrain::UnloadedModel m = group_ok(quad_group());
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    const terrain::SubMesh& s = m.model.sub_meshes[0];
    // Vertices are numbered as the batch's indices first use them, here 0, 1, 2, 3, so they keep
    // the file's order.
    EXPECT_EQ(s.mesh.positions, (std::vector<glm::vec3>{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}));
    EXPECT_EQ(s.mesh.normals[0], glm::vec3(1, 0, 0));
    EXPECT_EQ(s.mesh.uvs[2], glm::vec2(1, 1));
    // The last two corners of each triangle change places: 0, 1, 2 becomes 0, 2, 1 and 0, 2, 3
    // becomes 0, 3, 2.
    EXPECT_EQ(s.mesh.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
    EXPECT_EQ(m.texture_paths, (std::vector<std::string>{"t0.blp"}));
}

TEST(WmoGroup, MaterialGivesBlendUnlitAndSharedTextures) {
    std::vector<wmo::Material> m = {{0x05, 3, "a.blp"}, {0x00, 1, "a.blp"}, {0x00, 0, ""}};
    WmoGroup g = quad_group();
    // Material 2 has an empty texture name and material 9 is past the list of three. Both batches
    // are dropped without an error.
    g.batches = {{0, 3, 0}, {3, 3, 1}, {0, 3, 2}, {0, 3, 9}};  // no texture, no material: skipped
    terrain::UnloadedModel model = group_ok(g, m);
    ASSERT_EQ(model.model.sub_meshes.size(), 2u);
    EXPECT_EQ(model.model.sub_meshes[0].blend, 3);
    EXPECT_TRUE(model.model.sub_meshes[0].unlit);
    EXPECT_EQ(model.model.sub_meshes[1].blend, 1);
    EXPECT_FALSE(model.model.sub_meshes[1].unlit);
    // Both materials name "a.blp", so the second sub-mesh reuses slot 0 and the path is listed
    // once.
    EXPECT_EQ(model.model.sub_meshes[1].texture, 0u);
    EXPECT_EQ(model.texture_paths.size(), 1u);
}

TEST(WmoGroup, IndexCountsAreCutToWholeTriangles) {
    WmoGroup g = quad_group();
    g.batches = {{0, 4, 0}, {0, 2, 0}};  // four indices: one triangle; two: nothing
    terrain::UnloadedModel m = group_ok(g);
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    EXPECT_EQ(m.model.sub_meshes[0].mesh.indices, (std::vector<std::uint32_t>{0, 2, 1}));
    // Its fourth index still brought in its vertex (the first, already there).
    EXPECT_EQ(m.model.sub_meshes[0].mesh.positions.size(), 3u);
}

TEST(WmoGroup, ABatchWithoutAWholeTriangleStillNamesItsTexture) {
    // The texture is taken before the indices are counted, so it is loaded with the
    // model even though the batch draws nothing.
    WmoGroup g = quad_group();
    // The first batch puts t1.blp in slot 0 and draws nothing, so t0.blp gets slot 1 and the one
    // sub-mesh points there.
    g.batches = {{0, 2, 1}, {0, 3, 0}};
    terrain::UnloadedModel m = group_ok(g, materials(2));
    ASSERT_EQ(m.model.sub_meshes.size(), 1u);
    EXPECT_EQ(m.model.sub_meshes[0].texture, 1u);
    EXPECT_EQ(m.texture_paths, (std::vector<std::string>{"t1.blp", "t0.blp"}));
}

TEST(WmoGroup, MissingNormalsAndUvsTakeDefaults) {
    WmoGroup g = quad_group();
    g.normals.resize(2);
    g.uvs.clear();
    terrain::UnloadedModel m = group_ok(g);
    const terrain::SubMesh& s = m.model.sub_meshes[0];
    // A file normal of (0, 1, 0) would arrive as (1, 0, 0), so this value is the default, already
    // in scene axes, and not a converted one.
    EXPECT_EQ(s.mesh.normals[2], glm::vec3(0, 1, 0));
    EXPECT_EQ(s.mesh.uvs[1], glm::vec2(0, 0));
}

TEST(WmoGroup, DamagedGroupFilesGiveTheirErrors) {
    WmoGroup past_movi = quad_group();
    // Indices 4 to 6 are asked for, but the list ends at 5.
    past_movi.batches = {{4, 3, 0}};
    WmoGroup past_movt = quad_group();
    // Four vertices are numbered 0 to 3, so 4 is the first bad one.
    past_movt.indices[1] = 4;
    FileBytes no_mogp = wmo_chunk("MVER", {17, 0, 0, 0});
    // The chunks inside MOGP begin after a 68-byte header. The inner MOVI promises two bytes and
    // keeps one, while the outer chunk is whole, so the error comes from splitting the inner
    // chunks.
    FileBytes bad_content(68, 0);
    add_bytes(bad_content, wmo_chunk("MOVI", {1, 2}));
    bad_content.pop_back();
    FileBytes cut = wmo_group_file(quad_group());
    cut.pop_back();
    const std::pair<FileBytes, std::string> cases[] = {
        {wmo_group_file(past_movi), "g_000.wmo: M2 data out of bounds"},
        {wmo_group_file(past_movt), "g_000.wmo: bad vertex"},
        {no_mogp, "g_000.wmo: no MOGP"},
        {wmo_chunk("MOGP", bad_content), "g_000.wmo: chunk out of bounds"},
        {cut, "g_000.wmo: chunk out of bounds"},
    };
    for (const auto& [bytes, error] : cases) {
        EXPECT_EQ(group_error(bytes), error);
    }
    // A MOGP shorter than its header holds no geometry.
    terrain::UnloadedModel model;
    EXPECT_TRUE(wmo::read_group("g_000.wmo", wmo_chunk("MOGP", FileBytes(20, 0)), materials(1), model));
    EXPECT_TRUE(model.model.sub_meshes.empty());
}

TEST(WmoGroup, OverlappingBatchesMayNotMultiplyTheGroupBeyondItsFileSize) {
    // 3000 indices (6 KB of MOVI) in a file of about 6.3 KB: drawn twice by overlapping
    // batches still fits, three times is more than the file could hold.
    WmoGroup g = quad_group();
    g.indices.clear();
    // The remainder keeps the indices within the quad's four vertices, so the size limit is what
    // fails and not a bad vertex.
    for (int i = 0; i < 3000; ++i)
        g.indices.push_back(static_cast<std::uint16_t>(i % 4));
    g.batches = {{0, 3000, 0}, {0, 3000, 0}};
    EXPECT_EQ(group_ok(g).model.sub_meshes.size(), 2u);
    // Two batches make 6000 indices and three make 9000, on either side of the file's roughly 6300
    // bytes.
    g.batches.push_back({0, 3000, 0});
    EXPECT_EQ(group_error(wmo_group_file(g)), "g_000.wmo: model too large");
}

TEST(WmoPath, GroupFilesAreNumberedBesideTheRoot) {
    // Numbers are padded to three digits but not cut, so 1000 keeps four. A root name without
    // ".wmo" simply gets the suffix added.
    EXPECT_EQ(wmo::group_path("world/y.wmo", 0), "world/y_000.wmo");
    EXPECT_EQ(wmo::group_path("world/y.wmo", 42), "world/y_042.wmo");
    EXPECT_EQ(wmo::group_path("world/y.wmo", 1000), "world/y_1000.wmo");
    EXPECT_EQ(wmo::group_path("world/y", 1), "world/y_001.wmo");
}

TEST(WmoLoad, ReadsEveryGroupInOrderAndLoadsTheTextures) {
    AssetFolder folder;
    WmoRoot r = root_with_textures({"Tex\\Wall.blp", "tex/roof.blp"});
    r.group_count = 2;
    r.doodad_names = {"lamp.mdx"};
    r.doodads = {{0, {1, 2, 3}}};
    folder.write("world/y.wmo", wmo_root_file(r));
    WmoGroup first = quad_group();
    WmoGroup second = quad_group();
    // The second group uses the materials in the opposite order. Its sub-meshes must still point
    // at slots 1 and 0, since the texture list is shared by the groups.
    second.batches = {{0, 3, 1}, {3, 3, 0}};
    second.triangle_flags = {0x08, 0x08};
    folder.write("world/y_000.wmo", wmo_group_file(first));
    folder.write("world/y_001.wmo", wmo_group_file(second));
    folder.write("tex/wall.blp", tiny_blp());
    folder.write("tex/roof.blp", tiny_blp());

    // The path is normalised before the fetch: the file on disk is "world/y.wmo".
    auto model = wmo::load_wmo("World\\Y.wmo");
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->sub_meshes.size(), 3u);
    EXPECT_EQ(model->sub_meshes[0].texture, 0u);
    EXPECT_EQ(model->sub_meshes[1].texture, 1u);
    EXPECT_EQ(model->sub_meshes[2].texture, 0u);
    EXPECT_EQ(model->textures.size(), 2u);
    // One wall from the first group and two from the second.
    EXPECT_EQ(model->collision.size(), 3u);
    ASSERT_EQ(model->doodads.size(), 1u);
    EXPECT_EQ(model->doodads[0].name, "lamp.mdx");
}

TEST(WmoLoad, NoGroupsStillGivesTheDoodads) {
    AssetFolder folder;
    WmoRoot r = root_with_textures({"a.blp"});
    r.group_count = 0;
    r.doodad_names = {"lamp.mdx"};
    r.doodads = {{0}};
    // Neither a group file nor a.blp is written, and the load still succeeds: a texture is fetched
    // when a batch uses it, not because the root lists it.
    folder.write("y.wmo", wmo_root_file(r));
    auto model = wmo::load_wmo("y.wmo");
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->doodads.size(), 1u);
    EXPECT_TRUE(model->textures.empty());
}

TEST(WmoLoad, AMissingGroupFailsTheWholeObject) {
    AssetFolder folder;
    WmoRoot r = root_with_textures({"a.blp"});
    r.group_count = 3;
    folder.write("y.wmo", wmo_root_file(r));
    folder.write("y_000.wmo", wmo_group_file(quad_group()));
    folder.write("a.blp", tiny_blp());
    auto model = wmo::load_wmo("y.wmo");
    ASSERT_FALSE(model);
    // The fetch's own message must come through unchanged, so the expected text is taken from a
    // real failed fetch of the same path.
    EXPECT_EQ(model.error(), assets::fetch_asset("y_001.wmo").error());

    // Group 1 now exists but is unusable, and group 2 is still absent. The error names group 1, so
    // reading goes in order and stops at the first failure.
    folder.write("y_001.wmo", wmo_chunk("MVER", {}));
    EXPECT_EQ(wmo::load_wmo("y.wmo").error(), "y_001.wmo: no MOGP");
}

TEST(WmoLoad, AMissingTextureFailsTheWholeObject) {
    AssetFolder folder;
    folder.write("y.wmo", wmo_root_file(root_with_textures({"gone.blp"})));
    folder.write("y_000.wmo", wmo_group_file(quad_group()));
    auto model = wmo::load_wmo("y.wmo");
    ASSERT_FALSE(model);
    // The group itself reads well; the missing texture alone refuses the object, so no partly
    // textured model is returned.
    EXPECT_EQ(model.error(), assets::fetch_asset("gone.blp").error());
}
