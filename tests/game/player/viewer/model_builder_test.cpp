// The character model builder on small models, tables and textures made in the test
// and served from memory: texture compositing, geosets, parts and their meshes,
// texture entries, animation names, and damaged models.
#include <gtest/gtest.h>

#include <map>

#include "character_model.hpp"
#include "qel_blp_test/blp_test_files.hpp"
#include "player/viewer/viewer.hpp"

namespace viewer {
namespace {

using character::SkinLayer;
using demo::Bytes;
using demo::ModelSpec;

// Game files in memory; every fetch is recorded.
struct Files {
    // The transparent comparator std::less<> lets find take the string_view handed to a fetch
    // without building a std::string first.
    std::map<std::string, Bytes, std::less<>> files;
    std::vector<std::string> fetched;

    // The returned callable holds a pointer to this object, so the Files must stay alive and in
    // place as long as the callable is used. It records the path before looking it up, so failed
    // fetches show in the list too.
    character::Fetch fetch() {
        return [this](std::string_view path) -> tl::expected<assets::Bytes, assets::Error> {
            fetched.emplace_back(path);
            auto it = files.find(path);
            if (it == files.end()) {
                // Several tests compare this text whole, path included, so changing the wording
                // here changes what they must expect.
                return tl::unexpected(std::string(path) + ": No such file or directory");
            }
            return it->second;
        };
    }
};

// Pixels lie row after row, four bytes apiece. In an image 4 wide, pixel (1, 1) starts at byte (1
// * 4 + 1) * 4 = 20. Widening y first keeps the product from being computed in 32 bits.
// Coordinates are not checked against the image size.
const std::uint8_t* pixel(const engine::Image& image, std::uint32_t x, std::uint32_t y) {
    return &image.data[(std::size_t{y} * image.width + x) * 4];
}

std::array<std::uint8_t, 4> rgba(const engine::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = pixel(image, x, y);
    return {p[0], p[1], p[2], p[3]};
}

// An empty layer list is a success, not an error: the caller still gets an image it can bind, and
// nothing is fetched for it.
TEST(CompositeSkin, NoLayersGiveOneWhitePixel) {
    Files f;
    auto image = composite_skin({}, f.fetch());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->data, (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(image->sampler.address_mode_u, engine::AddressMode::ClampToEdge);  // the renderer's default
    EXPECT_TRUE(f.fetched.empty());
}

// Base and overlay differ in red alone, so red shows the blend: 255 over 0 at alpha 128 gives 255
// * 128 / 255 = 128. The alpha of 77 must come through from the base whatever the overlay's alpha
// is.
TEST(CompositeSkin, OverlaysBlendByTheirAlphaAndKeepTheBaseAlpha) {
    struct Case {
        std::uint8_t overlay_alpha;
        std::uint8_t red;
    } cases[] = {{255, 255}, {0, 0}, {128, 128}};
    for (const Case& c : cases) {
        Files f;
        f.files["base.blp"] = demo::solid_blp(4, 4, 0, 10, 20, 77);
        f.files["over.blp"] = demo::solid_blp(2, 2, 255, 10, 20, c.overlay_alpha);
        // The base is given the position (9, 9), outside its own 4 x 4 pixels, yet it fills the
        // image from (0, 0): the first layer sets the size and its position has no effect. The 2 x
        // 2 overlay at (1, 1) covers pixels 1 and 2 both ways.
        auto image = composite_skin({{"base.blp", 9, 9}, {"over.blp", 1, 1}}, f.fetch());
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(rgba(*image, 1, 1), (std::array<std::uint8_t, 4>{c.red, 10, 20, 77}))
            << int(c.overlay_alpha);
        EXPECT_EQ(rgba(*image, 0, 0), (std::array<std::uint8_t, 4>{0, 10, 20, 77}));  // outside the overlay
        // A composited skin repeats past its edges, unlike the single white pixel above, which
        // keeps the clamping default.
        EXPECT_EQ(image->sampler.address_mode_w, engine::AddressMode::Repeat);
        EXPECT_EQ(image->sampler.min_filter, engine::FilterMode::Linear);
        EXPECT_EQ(image->sampler.mipmap_filter, engine::FilterMode::Nearest);
        EXPECT_EQ(image->mip_level_count, 1u);
    }
}

TEST(CompositeSkin, OverlayPixelsOutsideTheBaseAreDropped) {
    Files f;
    f.files["base.blp"] = demo::solid_blp(256, 256, 0, 0, 0);
    f.files["over.blp"] = demo::solid_blp(128, 256, 200, 0, 0);
    // The overlay is 256 rows high but starts at row 96 of 256, so its rows 0 to 159 land in the
    // image and the last 96 are cut off. Across, it fits exactly: columns 128 to 255.
    auto image = composite_skin({{"base.blp", 0, 0}, {"over.blp", 128, 96}}, f.fetch());
    ASSERT_TRUE(image);
    EXPECT_EQ(rgba(*image, 128, 96)[0], 200);
    EXPECT_EQ(rgba(*image, 255, 255)[0], 200);  // row 159 of the overlay
    // These two pixels are the neighbours just left of and just above the overlay's corner; they
    // catch a position that is off by one.
    EXPECT_EQ(rgba(*image, 127, 96)[0], 0);
    EXPECT_EQ(rgba(*image, 128, 95)[0], 0);
}

// A later layer that can't be fetched costs one line on stderr and the composite goes on. The
// first layer gives the image its size, so without it there is nothing to blend onto and the whole
// call fails with the fetch's text.
TEST(CompositeSkin, MissingOverlayIsSkippedButMissingBaseFails) {
    Files f;
    f.files["base.blp"] = demo::solid_blp(2, 2, 5, 6, 7);
    testing::internal::CaptureStderr();
    auto image = composite_skin({{"base.blp", 0, 0}, {"gone.blp", 0, 0}}, f.fetch());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(image);
    EXPECT_EQ(rgba(*image, 1, 1), (std::array<std::uint8_t, 4>{5, 6, 7, 255}));
    EXPECT_EQ(err, "[viewer] skipping overlay: gone.blp: No such file or directory\n");

    auto missing = composite_skin({{"gone.blp", 0, 0}}, f.fetch());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "gone.blp: No such file or directory");
    // Four bytes are too few for a header, so here the fetch succeeds and the decoding fails. The
    // rfind with position 0 is a starts-with check: it pins the path in front but leaves the
    // decoder's own wording free.
    f.files["bad.blp"] = Bytes{'B', 'L', 'P', '2'};
    auto bad = load_rgba_texture("bad.blp", f.fetch());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("bad.blp: ", 0), 0u) << bad.error();
}

TEST(CompositeSkin, RefusesASkinTooLargeForTheRenderer) {
    Files f;
    // One DXT1 block declared as 128 x 917,632: a gigabyte once decoded.
    f.files["huge.blp"] = blp_test::blp2_file({.compression = 2, .width = 128, .height = 917'632},
                                              blp_test::test_palette(), {Bytes(8, 0x55)});
    // The width of 128 is within the limit, so the height alone is enough for a refusal. The size
    // comes from the header, and the file carries just 8 bytes of pixel data.
    auto image = composite_skin({{"huge.blp", 0, 0}}, f.fetch());
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "huge.blp: Texture size is 128x917632, larger than the renderer's 16384 a side");
}

// A submesh id reads as group * 100 + value, so 1302 is value 2 of group 13. That group chose 2,
// which shows 1302 and hides 1301.
TEST(GeosetRule, ShowsOnlyTheChosenValueOfEachGroup) {
    std::array<character::GeosetChoice, character::GEOSET_COUNT> geosets{};
    geosets[13] = {1, 2};
    // The second number matches 401, yet 401 must stay hidden because the first number is zero.
    geosets[4] = {0, 1};
    struct Case {
        std::uint16_t id;
        // Group 0 is left at its defaults here: ids 0 and 1 show and 2 doesn't. At the far end,
        // 65535 would be group 655, which has to be answered with hidden instead of being used as
        // an index.
        bool visible;
    } cases[] = {{0, true},    {1, true},     {2, false},    {1302, true},  {1301, false},
                 {401, false}, {1999, false}, {2000, false}, {65535, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(submesh_visible(c.id, geosets), c.visible) << c.id;
    }
}

// Three cases meet here: id 0 has two rows and the first one wins, id 5 has a row whose name can't
// be read and gets an empty name, and id 143 has no row, so its number stands in.
TEST(AnimationNames, UnknownIdsGetTheirNumber) {
    demo::DbcWriter table(2);
    table.add_row({0, table.add_string("Stand")});
    table.add_row({0, table.add_string("Second Stand")});
    table.add_row({5, 4000});  // name past the string block
    auto read = dbc::read_dbc("animationdata", table.build());
    ASSERT_TRUE(read);
    EXPECT_EQ(animation_names({0, 5, 143}, *read),
              (std::vector<AnimationName>{{0, "Stand"}, {5, ""}, {143, "#143"}}));
}

// ---------------------------------------------------------------- whole models

// Tables for a Night Elf Female with a skin, a hair texture and no extra skin.
void add_tables(Files& f, bool with_hair = true) {
    // The facial table gets no rows, so this character has no facial choice; the tests see that as
    // a count of 0.
    demo::DbcWriter sections(10), hair(5), facial(9), animations(2);
    // The table spells the path with a backslash and capitals while the file is stored as
    // "skin/body.blp". The body is found only if the builder normalises names before it fetches
    // them.
    sections.add_row({1, 4, 1, 0, 0, 0, sections.add_string("Skin\\Body.blp"), 0, 0, 0});
    if (with_hair)
        sections.add_row({2, 4, 1, 3, 0, 0, sections.add_string("hair.blp"), 0, 0, 0});
    // Value 3 in hair group 0 makes submesh id 3 visible in the model below and leaves id 1
    // hidden.
    hair.add_row({1, 4, 1, 0, 3});  // hair geoset value 3
    animations.add_row({0, animations.add_string("Stand")});
    f.files["dbfilesclient/charsections.dbc"] = sections.build();
    f.files["dbfilesclient/charhairgeosets.dbc"] = hair.build();
    f.files["dbfilesclient/characterfacialhairstyles.dbc"] = facial.build();
    f.files["dbfilesclient/animationdata.dbc"] = animations.build();
    // The body, hair and cape get different solid colours, so one pixel is enough to tell which
    // file a texture came from.
    f.files["skin/body.blp"] = demo::solid_blp(8, 8, 1, 2, 3);
    f.files["hair.blp"] = demo::solid_blp(4, 4, 9, 9, 9);
    f.files["shared/cape.blp"] = demo::solid_blp(2, 2, 50, 60, 70);
}

// A model of one bone and three triangles over five vertices; one submesh per
// triangle: always shown (id 0), hair style 3 (id 3), hair style 1 (id 1, hidden).
ModelSpec three_triangles() {
    ModelSpec m;
    // Ids 0 and 143 both appear twice, with variations 0 and 1, so the list of animations has
    // duplicates to fold: four sequences, two names.
    m.sequences = {{0, 0, 0, 1000}, {143, 0, 0, 10}, {143, 1, 0, 10}, {0, 1, 0, 10}};
    m.bones = {demo::ModelBone{}};
    for (int i = 0; i < 5; ++i) {
        demo::ModelVertex v;
        v.x = float(i);
        v.y = float(i) * 2;
        // Vertex 4 is the highest point at 1.75 while the others are at or below zero, so the
        // model's height comes from this vertex alone.
        v.z = i == 4 ? 1.75f : -float(i);
        v.nx = 1, v.ny = 2, v.nz = 3;
        v.u = 0.5f, v.v = 0.25f;
        m.vertices.push_back(v);
    }
    m.vertices[1].weights[0] = 0;  // all four zero: (1, 0, 0, 0)
    // The two weights add up to 255, so they become 51 / 255 = 0.2 and 204 / 255 = 0.8.
    m.vertices[2].weights[0] = 51, m.vertices[2].weights[1] = 204;
    // Kind 0 names a file of its own, and the cape is named twice in two spellings to test
    // sharing. Kinds 1, 6 and 8 are filled from the character's body, hair and extra skin.
    m.textures = {{1, ""}, {0, "Shared\\CAPE.blp"}, {0, "shared/cape.blp"}, {6, ""}, {8, ""}, {2, ""}};
    // The last entry points past the six textures on purpose, so that a batch can use a broken
    // lookup.
    m.texture_lookup = {0, 1, 2, 3, 4, 5, 99};
    m.materials = {{0, 0}, {1, 7}};
    m.skin_indices = {0, 1, 2, 3, 4};
    m.skin_triangles = {0, 1, 2, 2, 3, 4, 4, 0, 1};
    m.submeshes = {{0, 0, 3}, {3, 3, 3}, {1, 6, 3}};
    // The numbers of a batch are its submesh, its material and its place in the texture lookup.
    // For example {1, 0, 3} draws submesh 1 with material 0 and lookup entry 3, which is texture
    // 3, the hair.
    m.batches = {{0, 0, 0}, {1, 1, 1}, {0, 5, 2}, {2, 0, 0}, {1, 0, 3},
                 {0, 0, 4}, {0, 0, 5}, {0, 0, 6}, {7, 0, 0}};
    return m;
}

LoadResult build(Files& f) { return build_character_model(character::default_character(), f.fetch()); }

TEST(ModelBuilder, BuildsTheVisiblePartsWithTheirTextures) {
    Files f;
    add_tables(f);
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(three_triangles());
    testing::internal::CaptureStderr();
    LoadResult model = build(f);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model) << model.error();
    // Batches: body, cape (material 1), cape again by another spelling, hidden submesh,
    // hair, extra skin (group empty), kind 2, lookup past the textures, submesh past the list.
    ASSERT_EQ(model->parts.size(), 4u);
    // Places 0, 1 and 2 of the texture list belong to body, hair and extra skin, and the model's
    // own files follow from 3. Both spellings of the cape lead to place 3, so the file is held
    // once.
    EXPECT_EQ(model->parts[0].texture, 0u);
    EXPECT_EQ(model->parts[1].texture, 3u);
    EXPECT_EQ(model->parts[2].texture, 3u);
    EXPECT_EQ(model->parts[3].texture, 1u);
    EXPECT_EQ(model->parts[1].blend_mode, 7);
    EXPECT_TRUE(model->parts[1].unlit);
    EXPECT_EQ(model->parts[2].blend_mode, 0);  // material 5 does not exist
    EXPECT_FALSE(model->parts[2].unlit);
    ASSERT_EQ(model->textures.size(), 4u);  // body, hair, extra (white), one cape
    EXPECT_EQ(rgba(model->textures[0], 0, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
    EXPECT_EQ(rgba(model->textures[1], 0, 0), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));
    // No part uses the extra skin, but its place is still filled with the one white pixel of an
    // empty composite, which keeps the later indices fixed.
    EXPECT_EQ(model->textures[2].width, 1u);
    EXPECT_EQ(rgba(model->textures[3], 0, 0), (std::array<std::uint8_t, 4>{50, 60, 70, 255}));
    EXPECT_EQ(model->animations, (std::vector<AnimationName>{{0, "Stand"}, {143, "#143"}}));
    EXPECT_FLOAT_EQ(model->height, 1.75f);
    EXPECT_EQ(model->option_counts, (std::array<std::size_t, 5>{1, 0, 1, 1, 0}));
    EXPECT_EQ(model->skeleton->bones.size(), 1u);
    // Dropped batches are not reported: five of the nine are left out here and stderr stays empty.
    EXPECT_EQ(err, "");
}

TEST(ModelBuilder, DamagedTextureNamesDecodeAsEveryReaderDecodesThem) {
    // C0 can begin nothing and 80 is a stray continuation byte: two replacements.
    Files f;
    add_tables(f);
    ModelSpec spec = three_triangles();
    spec.textures[1].filename = "Shared\\C\xC0\x80PE.blp";
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. It stands twice, once for
    // each damaged byte, and lower-casing leaves it alone.
    f.files["shared/c\xEF\xBF\xBD\xEF\xBF\xBDpe.blp"] = demo::solid_blp(2, 2, 50, 60, 70);
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(spec);
    LoadResult model = build(f);
    ASSERT_TRUE(model) << model.error();
    // The damaged name no longer matches the other spelling, so there are the three fixed textures
    // and two separate capes.
    EXPECT_EQ(model->textures.size(), 5u);  // the cape by the damaged name and by its own
}

TEST(ModelBuilder, PartMeshesSwapAxesReindexAndReverseWinding) {
    Files f;
    add_tables(f);
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(three_triangles());
    LoadResult model = build(f);
    ASSERT_TRUE(model) << model.error();
    const engine::Mesh& first = model->parts[0].mesh;
    // Corners 0, 1, 2 of the file come out as 0, 2, 1.
    EXPECT_EQ(first.indices, (std::vector<std::uint32_t>{0, 2, 1}));
    ASSERT_EQ(first.positions.size(), 3u);
    EXPECT_EQ(first.positions[2], glm::vec3(4, -2, 2));  // file (2, 4, -2) as (y, z, x)
    EXPECT_EQ(first.normals[0], glm::vec3(2, 3, 1));
    EXPECT_EQ(first.uvs[0], glm::vec2(0.5f, 0.25f));
    EXPECT_EQ(first.joint_weights[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(first.joint_weights[1], glm::vec4(1, 0, 0, 0));  // no weight at all
    EXPECT_EQ(first.joint_weights[2], glm::vec4(0.2f, 0.8f, 0, 0));
    EXPECT_EQ(first.joint_indices[0], (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
    // The hair part keeps its own copies of model vertices 2, 3 and 4, locally 0..2.
    const engine::Mesh& hair = model->parts[3].mesh;
    EXPECT_EQ(hair.indices, (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(hair.positions[0], glm::vec3(4, -2, 2));
    // Model vertex 4 is (4, 8, 1.75) in the file and becomes (8, 1.75, 4). It sits at place 2
    // because a part numbers its vertices from zero.
    EXPECT_EQ(hair.positions[2], glm::vec3(8, 1.75f, 4));
}

TEST(ModelBuilder, HairGroupThatFailsUsesTheBodyImage) {
    Files f;
    add_tables(f);
    // The table row still names the hair file, so the failure comes from the fetch and not from an
    // empty group.
    f.files.erase("hair.blp");
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(three_triangles());
    testing::internal::CaptureStderr();
    LoadResult model = build(f);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model) << model.error();
    // The copy takes the hair's place in the list, so parts that point at texture 1 need no
    // change.
    EXPECT_EQ(model->textures[1].data, model->textures[0].data);
    EXPECT_EQ(err, "[viewer] using body texture instead: hair.blp: No such file or directory\n");
}

TEST(ModelBuilder, FailsWhereTheModelCannotBeShown) {
    const std::string model_path = "character/nightelf/female/nightelffemale.m2";
    struct Case {
        const char* what;
        // Left null where the model itself is sound and a file is taken away instead.
        std::function<void(ModelSpec&)> damage_model;
        std::string missing_file;
        std::string error;
    } cases[] = {
        {"every batch hidden",
         [](ModelSpec& m) {
             // The one submesh left has id 1, which hair value 3 hides. Batches for submeshes 1, 2
             // and 7 now point past the list, so no part remains.
             m.submeshes = {{1, 0, 3}};
         },
         "", "no visible submeshes"},
        {"missing model file", nullptr, model_path, model_path + ": No such file or directory"},
        {"missing own texture", nullptr, "shared/cape.blp", "shared/cape.blp: No such file or directory"},
        {"missing body texture", nullptr, "skin/body.blp", "skin/body.blp: No such file or directory"},
        {"missing animation table", nullptr, "dbfilesclient/animationdata.dbc",
         "dbfilesclient/animationdata.dbc: No such file or directory"},
        {"triangles past the skin", [](ModelSpec& m) { m.submeshes[0].index_count = 12; }, "",
         "damaged skin: submesh 0 uses triangle entries 0..12 of 9"},
        {"corner past the vertex lookup", [](ModelSpec& m) { m.skin_triangles[1] = 9; }, "",
         "damaged skin: triangle entry 9 past the 5 skin vertices"},
        {"lookup past the vertices", [](ModelSpec& m) { m.skin_indices[2] = 40; }, "",
         "damaged skin: vertex 40 past the model's 5 vertices"},
    };
    for (const Case& c : cases) {
        Files f;
        add_tables(f);
        ModelSpec spec = three_triangles();
        if (c.damage_model)
            c.damage_model(spec);
        f.files[model_path] = demo::character_model(spec);
        // This has to follow the line that stores the model, because one case removes the model
        // file itself.
        f.files.erase(c.missing_file);
        testing::internal::CaptureStderr();
        LoadResult model = build(f);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(model) << c.what;
        EXPECT_EQ(model.error(), c.error) << c.what;
    }
}

TEST(ModelBuilder, DamagedModelFileFailsWithTheReadersText) {
    Files f;
    add_tables(f);
    Bytes bytes = demo::character_model(three_triangles());
    // The fetch succeeds and the parse fails, and the reader's text reaches the caller without the
    // path in front, unlike the text of a missing file.
    bytes.resize(100);
    f.files["character/nightelf/female/nightelffemale.m2"] = bytes;
    LoadResult model = build(f);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "I/O error: failed to fill whole buffer");
}

// The bone check: the reader already sends indices past the header's bone count to
// bone 0, so a vertex can only name a missing bone when the skeleton has no bones.
TEST(ModelBuilder, VertexNamingABoneTheSkeletonLacksFailsTheModel) {
    Files f;
    add_tables(f);
    ModelSpec m = three_triangles();
    m.bones.clear();
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(m);
    LoadResult model = build(f);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "damaged model: vertex 0 names bone 0 of 0");
}

// Cut and scrambled model files: every one gives a model or an error, never a read
// outside the bytes (the sanitizer build checks the reads).
TEST(ModelBuilder, DamagedBytesGiveAModelOrAnError) {
    Files f;
    add_tables(f);
    const Bytes good = demo::character_model(three_triangles());
    // The fixed seed makes the damage the same on each run, so a failing round can be repeated.
    std::uint32_t seed = 12345;
    // A linear congruential generator; the unsigned arithmetic wraps at 32 bits by definition,
    // which serves as its modulus.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::size_t built = 0, failed = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = good;
        if (round < 100) {
            // The first hundred rounds cut the file to 0 to 99 percent of its length, empty file
            // included; round 50 keeps half.
            bytes.resize(good.size() * round / 100);
        } else {
            for (int k = 0; k < 1 + round % 8; ++k) {
                // Later rounds overwrite between 1 and 8 bytes; round 107 gives 1 + 107 % 8 = 4.
                // The value is drawn before the position, since the right side of an assignment is
                // evaluated first, and it takes the top bits, which vary better than the low ones
                // in such a generator.
                bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next() >> 24);
            }
        }
        f.files["character/nightelf/female/nightelffemale.m2"] = bytes;
        testing::internal::CaptureStderr();
        LoadResult model = build(f);
        testing::internal::GetCapturedStderr();
        (model ? built : failed) += 1;
    }
    EXPECT_GT(failed, 90u);  // the cut files, but for the padding at the end
    // Some scrambled files must still build, or the rounds would exercise nothing but the error
    // paths.
    EXPECT_GT(built, 0u);
}

TEST(ModelBuilder, HeightIsNeverBelowZero) {
    Files f;
    add_tables(f);
    ModelSpec m = three_triangles();
    // With the one raised vertex lowered, vertex 0 at z = 0 is the highest point, and the height
    // comes out as zero.
    m.vertices[4].z = -0.5f;
    f.files["character/nightelf/female/nightelffemale.m2"] = demo::character_model(m);
    LoadResult model = build(f);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->height, 0.0f);
}

}  // namespace
}  // namespace viewer
