// Embedded skin profiles: a hand-built view with every array, the record layouts of
// both submesh sizes, and each validation of the view against the file.
#include <gtest/gtest.h>

#include "m2_builder.hpp"
#include "qel_m2/skin.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;
using m2_test::ModelFile;

// The tail after the eight leading u16 fields depends on the version. From 260 on it adds two u16,
// two vectors and a float, 16 + 4 + 12 + 12 + 4 = 48 bytes; below that it is one vector and the
// float, 16 + 12 + 4 = 32 bytes. A wrong stride would misread the second submesh of a list first.
Bytes submesh(std::uint32_t version, std::uint16_t id, std::uint16_t index_start) {
    Bytes b;
    b.u16(id).u16(0).u16(0).u16(3).u16(index_start).u16(3).u16(1).u16(0);
    if (version >= 260) {
        b.u16(2).u16(99).vec3(1, 2, 3).vec3(4, 5, 6).f32(7.5f);
    } else {
        b.vec3(1, 2, 3).f32(7.5f);
    }
    return b;
}

// Writes 24 bytes in every version: two single bytes and eleven u16 fields. The range check in the
// validation cases counts on this size, where 3 batches come to 72 bytes.
Bytes batch(std::uint16_t submesh_index, std::uint16_t material, std::uint16_t texture_combo) {
    Bytes b;
    b.u8(0x10).i8(-1).u16(0).u16(submesh_index).u16(0).u16(0xFFFF).u16(material).u16(0).u16(1);
    return b.u16(texture_combo).u16(0).u16(0).u16(0);
}

// A model with `views` views whose first holds 4 lookup entries, 6 corners, 2
// submeshes and 2 batches; later views point at the same arrays.
std::vector<std::uint8_t> model_with_view(std::uint32_t version, std::uint32_t views = 1) {
    ModelFile f(version);
    // The count given to add is in elements, not bytes, and ends up in the locator it returns: 4
    // lookup entries here take 8 bytes.
    const M2Array indices = f.add(Bytes().u16(10).u16(11).u16(12).u16(13), 4);
    const M2Array triangles = f.add(Bytes().u16(0).u16(1).u16(2).u16(1).u16(2).u16(3), 6);
    const M2Array properties = f.add(Bytes().zeros(8), 2);
    const M2Array submeshes = f.add(Bytes().bytes(submesh(version, 0, 0)).bytes(submesh(version, 401, 3)), 2);
    const M2Array batches = f.add(Bytes().bytes(batch(0, 0, 0)).bytes(batch(1, 3, 2)), 2);
    Bytes table;
    for (std::uint32_t i = 0; i < views; ++i) {
        // Later views keep the triangle offset but count only 3 corners. That difference is what
        // lets a test tell whether the requested view was read or simply the first one.
        table.array(indices).array(i == 0 ? triangles : M2Array{3, triangles.offset});
        // Each record is five 8-byte locators and a closing u32, 44 bytes, so view 1 starts 44
        // bytes after view 0.
        table.array(properties).array(submeshes).array(batches).u32(0);
    }
    f.header.views = f.add(table, views);
    return f.build();
}

// Parses the model first and hands a parse error on unchanged, so a failing test shows the text of
// whichever step failed. The extraction then needs the whole file besides the model, because the
// view's locators are offsets into the file.
Result<SkinProfile> extract(const std::vector<std::uint8_t>& bytes, std::size_t index = 0) {
    Cursor cursor(bytes);
    auto m = parse_m2_legacy(cursor);
    if (!m)
        return tl::unexpected(m.error());
    return extract_embedded_skin(*m, bytes, index);
}

TEST(EmbeddedSkin, ExtractsTheFirstViewWithEveryArray) {
    // One version from each submesh layout: 256 writes 32-byte records and 260 writes 48-byte
    // ones. The rest of the model is built alike.
    for (std::uint32_t version : {256u, 260u}) {
        SCOPED_TRACE(version);
        auto skin = extract(model_with_view(version));
        ASSERT_TRUE(skin) << skin.error();
        // No magic is written for the view in the model file, so the extraction itself has to
        // supply these four bytes.
        EXPECT_EQ(skin->header.magic, (std::array<std::uint8_t, 4>{'S', 'K', 'I', 'N'}));
        EXPECT_EQ(skin->indices, (std::vector<std::uint16_t>{10, 11, 12, 13}));
        EXPECT_EQ(skin->triangles, (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
        // The fixture's view does list two property entries, yet the profile has none. The header
        // offsets checked below agree: the triangles fill bytes 48 to 59 and the submeshes follow
        // at 60, with no room left for properties.
        EXPECT_TRUE(skin->bone_indices.empty());
        ASSERT_EQ(skin->submeshes.size(), 2u);
        // The second record is checked rather than the first, since its position depends on the
        // record size: 32 or 48 bytes into the array. A wrong size would shift every field below.
        const SkinSubmesh& s = skin->submeshes[1];
        EXPECT_EQ(s.id, 401);
        EXPECT_EQ(s.index_start, 3);
        EXPECT_EQ(s.index_count, 3);
        EXPECT_EQ(s.center, (Vec3{1, 2, 3}));
        EXPECT_EQ(s.sort_radius, 7.5f);
        // The 32-byte record has neither this count nor a second centre, so both must come back as
        // zero instead of being taken from the bytes of the next record.
        EXPECT_EQ(s.bone_influences, version >= 260 ? 2 : 0);
        EXPECT_EQ(s.sort_center, version >= 260 ? (Vec3{4, 5, 6}) : Vec3{});
        ASSERT_EQ(skin->batches.size(), 2u);
        const SkinBatch& b = skin->batches[1];
        EXPECT_EQ(b.flags, 0x10);
        EXPECT_EQ(b.priority_plane, -1);
        EXPECT_EQ(b.submesh_index, 1);
        EXPECT_EQ(b.color_index, 0xFFFF);
        EXPECT_EQ(b.material_index, 3);
        EXPECT_EQ(b.texture_combo_index, 2);
        // The compact buffer's header: lookup at 40, triangles after it, and so on.
        EXPECT_EQ(skin->header.indices, (M2Array{4, 40}));
        EXPECT_EQ(skin->header.triangles, (M2Array{6, 48}));
        EXPECT_EQ(skin->header.submeshes, (M2Array{2, 60}));
        // The batches follow two submesh records: 60 + 2 * 32 = 124 for version 256 and 60 + 2 *
        // 48 = 156 for version 260.
        EXPECT_EQ(skin->header.batches.offset, 60 + 2 * (version >= 260 ? 48 : 32));
    }
}

TEST(EmbeddedSkin, TakesTheRequestedView) {
    // Index 1 is the last valid index of a model with two views. Its three corners can't come from
    // view 0, which has six.
    auto second = extract(model_with_view(256, 2), 1);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->triangles, (std::vector<std::uint16_t>{0, 1, 2}));
}

TEST(EmbeddedSkin, RefusesModelsWithoutUsableViews) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::size_t index;
        const char* text;
    };
    // Version 260 is accepted by the first test, so 261 is the first refused version, although
    // headers up to 263 still carry a views locator. The last two rows have an accepted version:
    // one model has no views at all, the other has one view and is asked for index 1, the first
    // index out of range.
    const Case cases[] = {
        {model_with_view(261), 0,
         "Parse error: Model version 261 does not have embedded skins. Use external .skin files "
         "instead."},
        {model_with_view(264), 0,
         "Parse error: Model version 264 does not have embedded skins. Use external .skin files "
         "instead."},
        {ModelFile(256).build(), 0, "Parse error: No skin profiles found in model header"},
        {model_with_view(256), 1, "Parse error: Skin index 1 out of range. Model has 1 skin profiles."},
    };
    for (const auto& c : cases) {
        auto skin = extract(c.bytes, c.index);
        // The assertion has to come before error() is read, because a result that holds a profile
        // has no error to show.
        ASSERT_FALSE(skin) << c.text;
        EXPECT_EQ(skin.error().message(), c.text);
    }
}

// A model header copy and a file of `length` bytes holding one ModelView at `at`.
struct ViewFile {
    // Just the version and the views locator of this model get filled in; the extraction is called
    // with it directly, without parsing a file header.
    M2Model model;
    std::vector<std::uint8_t> bytes;
};

// The view must fit, at + view size <= length, because the copy writes into a buffer already sized
// to length. For this reason the test of a truncated record passes 43 bytes instead of a full
// 44-byte view.
ViewFile view_file(std::size_t length, std::size_t at, const Bytes& view, std::uint32_t version = 256) {
    ViewFile v;
    v.model.header.version = version;
    v.model.header.views = M2Array{1, static_cast<std::uint32_t>(at)};
    v.bytes.assign(length, 0);
    std::copy(view.data().begin(), view.data().end(), v.bytes.begin() + at);
    v.bytes.resize(length);
    return v;
}

// The properties locator stays empty, so a case is decided by the four arrays it names.
Bytes view_record(M2Array indices, M2Array triangles, M2Array submeshes, M2Array batches) {
    return Bytes().array(indices).array(triangles).array(0, 0).array(submeshes).array(batches).u32(0);
}

TEST(EmbeddedSkin, ValidatesTheViewAgainstTheFile) {
    struct Case {
        const char* name;
        std::size_t length;
        M2Array indices, triangles, submeshes, batches;
        const char* error;  // null: accepted
    };
    const char* invalid =
        "Parse error: Skin 0 appears to have invalid ModelView data. This may not be a valid "
        "embedded skin.";
    // The view sits at 100 and ends at 144, and many arrays also start at 100, over the view
    // itself, since size and position are what is tested. Lengths are chosen to fit exactly:
    // 100000 lookup entries of 2 bytes end at 200100, 1000 submeshes of 32 bytes at 32100. One
    // more element also fits its file, so the refusal comes from the count limit and not from the
    // range check. An offset equal to the file size is refused even for an empty lookup, while
    // empty batches may point anywhere.
    const Case cases[] = {
        {"view ends at the end", 144, {0, 0}, {0, 0}, {0, 0}, {0, 0}, nullptr},
        {"lookup of 100000", 200100, {100000, 100}, {0, 0}, {0, 0}, {0, 0}, nullptr},
        {"lookup of 100001", 200102, {100001, 100}, {0, 0}, {0, 0}, {0, 0}, invalid},
        {"corners of 100001", 200102, {0, 0}, {100001, 100}, {0, 0}, {0, 0}, invalid},
        {"1000 submeshes", 32100, {0, 0}, {0, 0}, {1000, 100}, {0, 0}, nullptr},
        {"1001 submeshes", 32200, {0, 0}, {0, 0}, {1001, 100}, {0, 0}, invalid},
        {"empty lookup at the end", 144, {0, 144}, {0, 0}, {0, 0}, {0, 0}, invalid},
        {"empty batches anywhere", 144, {0, 0}, {0, 0}, {0, 0}, {0, 0xFFFFFFFF}, nullptr},
        {"batches at the end", 148, {0, 0}, {0, 0}, {0, 0}, {1, 148}, invalid},
        {"batches end at the end", 148, {0, 0}, {0, 0}, {0, 0}, {2, 100}, nullptr},
        {"batches past the end",
         148,
         {0, 0},
         {0, 0},
         {0, 0},
         {3, 100},
         "Parse error: Batches data at offset 0x64 + 72 exceeds file size 148"},
        {"submeshes past the end",
         148,
         {0, 0},
         {0, 0},
         {2, 100},
         {0, 0},
         "Parse error: Submeshes data at offset 0x64 + 64 exceeds file size 148"},
        // Each range check names the array it tests.
        {"corners past the end",
         148,
         {0, 0},
         {30, 100},
         {0, 0},
         {0, 0},
         "Parse error: Triangles data at offset 0x64 + 60 exceeds file size 148"},
        {"lookup past the end",
         148,
         {30, 100},
         {0, 0},
         {0, 0},
         {0, 0},
         "Parse error: Indices data at offset 0x64 + 60 exceeds file size 148"},
    };
    for (const auto& c : cases) {
        const ViewFile v =
            view_file(c.length, 100, view_record(c.indices, c.triangles, c.submeshes, c.batches));
        auto skin = extract_embedded_skin(v.model, v.bytes, 0);
        if (c.error == nullptr) {
            // The streamed error() is evaluated only when the expectation fails, which is exactly
            // when the result holds an error.
            EXPECT_TRUE(skin) << c.name << ": " << skin.error();
            if (skin) {
                EXPECT_EQ(skin->submeshes.size(), c.submeshes.count) << c.name;
            }
        } else {
            // A fatal assertion ends the whole test, so cases after the first wrongly accepted one
            // are not run.
            ASSERT_FALSE(skin) << c.name;
            EXPECT_EQ(skin.error().message(), c.error) << c.name;
        }
    }
}

TEST(EmbeddedSkin, ReportsAViewRecordThatRunsPastTheFile) {
    // A view at 100 needs bytes up to 144. With 143 the record is one byte short, so its locators
    // can't be read and the error names the record instead of an array.
    const ViewFile v = view_file(143, 100, Bytes().zeros(43));
    auto skin = extract_embedded_skin(v.model, v.bytes, 0);
    ASSERT_FALSE(skin);
    EXPECT_EQ(skin.error().message(), "Parse error: ModelView at offset 0x64 exceeds file size");
}

TEST(SkinBytes, ForeignBufferWithHugeCountsFailsWithEndOfData) {
    Bytes buffer;
    // The locator and 32 zero bytes make up the 40 bytes before the data, and 16 more bytes follow
    // at offset 40, where the locator points. The offset is therefore good and the count alone
    // overruns. This entry point takes the buffer directly, so the failure has to come from the
    // read itself, without the view checks above.
    buffer.array(0xFFFFFFFF, 40).zeros(32).zeros(16);
    Cursor cursor(buffer.data());
    auto skin = parse_skin_bytes(cursor, 256);
    ASSERT_FALSE(skin);
    EXPECT_EQ(skin.error().message(), "I/O error: failed to fill whole buffer");
}

}  // namespace
}  // namespace qel_m2
