/*
 * Pins down how the byte reader and the `Record` helper behave at the edges of their data. The
 * first tests read primitives and byte spans directly, past the end as well as within it. The
 * later ones go through `Record`, with `Pair` nested in `Outer` to show how errors gather context,
 * and with lists read up to the end of the stream.
 */
#include "byte_stream.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;

namespace {

// Takes six bytes in the stream (4 + 2), whatever padding the struct itself has; list reads must
// be given 6, not sizeof.
struct Pair {
    std::uint32_t a = 0;
    std::uint16_t b = 0;
};

StreamResult<Pair> read_pair(ByteStream& s) {
    Pair p;
    Record r(s, "Pair");
    r.field("a", p.a);
    r.field("b", p.b);
    return r.finish(p);
}

struct Outer {
    std::uint8_t tag = 0;
    Pair pair;
};

// Passes `read_pair` as the reader of a field, so a failure inside it is labelled twice, once by
// each record.
StreamResult<Outer> read_outer(ByteStream& s) {
    Outer o;
    Record r(s, "Outer");
    r.field("tag", o.tag);
    r.field_with("pair", o.pair, read_pair);
    return r.finish(o);
}

}  // namespace

TEST(ByteStream, ReadsLittleEndianPrimitives) {
    const Bytes b = Bytes{}.u16(0x1234).u32(0xA1B2C3D4).f32(1.5f).u64(0x0102030405060708ull).u8(0xFF);
    ByteStream s(b.v);
    EXPECT_EQ(*s.read<std::uint16_t>(), 0x1234);
    EXPECT_EQ(*s.read<std::uint32_t>(), 0xA1B2C3D4u);
    EXPECT_EQ(*s.read<float>(), 1.5f);
    EXPECT_EQ(*s.read<std::uint64_t>(), 0x0102030405060708ull);
    // The byte 0xFF read as signed is -1.
    EXPECT_EQ(*s.read<std::int8_t>(), -1);
    EXPECT_EQ(s.position(), b.size());
}

TEST(ByteStream, ReadPastEndFailsAsEndOfDataAndKeepsPosition) {
    const Bytes b = Bytes{}.u16(7);
    ByteStream s(b.v);
    auto r = s.read<std::uint32_t>();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_eof());
    EXPECT_EQ(s.position(), 0u);
    s.seek(100);  // seeking past the end is allowed; the read then fails
    EXPECT_FALSE(s.read<std::uint8_t>());
    // Position 100 lies beyond the two bytes, so even a read of zero bytes fails, unlike at the
    // exact end below.
    for (std::uint64_t count : {0u, 1u}) {
        auto span = s.read_span(count);
        ASSERT_FALSE(span) << count;
        EXPECT_TRUE(span.error().is_eof());
        EXPECT_FALSE(s.read_bytes(count)) << count;
    }
    s.seek(2);  // at the very end an empty read is fine
    ASSERT_TRUE(s.read_span(0));
    EXPECT_TRUE(s.read_span(0)->empty());
}

TEST(ByteStream, ByteCountsLargerThanTheDataFailWithoutAllocating) {
    const Bytes b = Bytes{}.zeros(16);
    ByteStream s(b.v);
    // Twelve of the 16 bytes remain: 13 is one too many, 12 just fits, and the failed reads before
    // it have not moved the position.
    s.seek(4);
    EXPECT_FALSE(s.read_bytes(0xFFFFFFFFull));
    EXPECT_FALSE(s.read_span(13));
    auto ok = s.read_span(12);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 12u);
}

TEST(ByteStream, FailedFieldNamesFieldAndRecordAndRewindsToRecordStart) {
    // The tag takes byte 0 and `a` bytes 1 to 4, so `b` starts at 5 and finds one byte where it
    // needs two.
    const Bytes b = Bytes{}.u8(9).u32(1).u8(0);  // Pair.b cut short
    ByteStream s(b.v);
    s.seek(0);
    auto r = read_outer(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(s.position(), 0u);
    const auto& contexts = r.error().contexts();
    // Contexts run from the innermost record outwards.
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0].text, "While parsing field 'b' in Pair");
    EXPECT_EQ(contexts[1].text, "While parsing field 'pair' in Outer");
    const std::string text = r.error().render();
    EXPECT_NE(text.find("While parsing field 'b' in Pair (tests/byte_stream_test.cpp:"), std::string::npos)
        << text;
    // The error keeps the place where the field failed, although the stream itself is back at 0.
    EXPECT_NE(text.find("at position 5"), std::string::npos) << text;
}

TEST(ByteStream, ListToEndDropsATrailingPartialItem) {
    const Bytes b = Bytes{}.u32(1).u16(2).u32(3).u16(4).u8(5).u8(6).u8(7);  // 2 pairs + 3 bytes
    ByteStream s(b.v);
    std::vector<Pair> items;
    Record r(s, "List");
    r.items_to_end("items", items, read_pair, 6);
    // The list is filled through the reference, so the value given to `finish` is only a
    // placeholder.
    ASSERT_TRUE(r.finish(0));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].a, 3u);
    // Two items of six bytes were consumed; the three left over stay unread.
    EXPECT_EQ(s.position(), 12u);
}

TEST(ByteStream, ListToEndPassesOnFailuresOtherThanTheEnd) {
    const Bytes b = Bytes{}.u32(1);
    ByteStream s(b.v);
    std::vector<int> items;
    Record r(s, "List");
    r.items_to_end(
        "items", items,
        [](ByteStream& in) -> StreamResult<int> {
            // Moves on one byte before failing, so that the rewind to 0 checked below is a real
            // one.
            in.seek(in.position() + 1);
            return tl::unexpected(StreamError::assertion(in.position(), "bad item"));
        },
        1);
    auto done = r.finish(0);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), StreamError::Kind::Assertion);
    EXPECT_EQ(done.error().contexts().at(0).text, "While parsing field 'items' in List");
    EXPECT_EQ(s.position(), 0u);
}
