// The file entry: any M2 file is told apart by its first four bytes.
#include <gtest/gtest.h>

#include "m2_builder.hpp"
#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;

// Each call starts a new cursor at position 0, so the magic is the first thing read.
Result<M2File> parse(const Bytes& file) {
    Cursor cursor(file.data());
    return parse_m2(cursor);
}

TEST(M2FileEntry, RejectsShortFilesAndUnknownMagic) {
    struct Case {
        Bytes file;
        const char* error;
    };
    // Three bytes can't hold a magic, and a bare "MD20" is recognised but ends before its version.
    // The reversed magic gets 400 bytes after it so that length can't be the reason for the
    // refusal. After "MD21" a single byte is too little for the chunk's size field, and this is
    // reported as a missing chunk, not as end of data.
    const Case cases[] = {
        {Bytes(), "I/O error: failed to fill whole buffer"},
        {Bytes().text("MD2"), "I/O error: failed to fill whole buffer"},
        {Bytes().text("MD20"), "I/O error: failed to fill whole buffer"},
        {Bytes().text("02DM").zeros(400), "Invalid magic bytes: [48, 50, 68, 77]"},
        {Bytes().text("MD21").u8(0), "Missing required MD21 chunk"},
    };
    for (const auto& c : cases) {
        auto file = parse(c.file);
        ASSERT_FALSE(file) << c.error;
        EXPECT_EQ(file.error().message(), c.error);
    }
}

TEST(M2FileEntry, SendsEachGenerationToItsReader) {
    m2_test::ModelFile legacy(256);
    // The value 4 is a marker: it shows up in the model only if the legacy header was really
    // followed.
    legacy.header.texture_lookup = legacy.add(Bytes().u16(4), 1);
    const auto legacy_bytes = legacy.build();
    Bytes legacy_file;
    legacy_file.bytes(legacy_bytes);
    auto l = parse(legacy_file);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->kind, M2File::Kind::Legacy);
    EXPECT_EQ(l->model.texture_lookup, (std::vector<std::uint16_t>{4}));

    // An "MD20" header inside the MD21 chunk is never read.
    Bytes chunked;
    // A chunk is its four-byte name, the payload size and the payload. The payload here is the
    // same file that parsed as legacy above, marker included.
    chunked.text("MD21").u32(static_cast<std::uint32_t>(legacy_bytes.size())).bytes(legacy_bytes);
    auto c = parse(chunked);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->kind, M2File::Kind::Chunked);
    EXPECT_TRUE(c->model.texture_lookup.empty());

    // A chunked model has no embedded skin to offer.
    auto skin = extract_embedded_skin(c->model, chunked.data(), 0);
    ASSERT_FALSE(skin);
    EXPECT_EQ(skin.error().message(),
              "Parse error: Model version 276 does not have embedded skins. Use external .skin "
              "files instead.");
}

}  // namespace
}  // namespace qel_m2
