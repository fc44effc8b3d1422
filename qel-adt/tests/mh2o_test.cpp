#include <gtest/gtest.h>

#include "adt_test_support.hpp"
#include "root_parser.hpp"

using namespace qel_adt;
using adt_test::Bytes;
using adt_test::LogCapture;

namespace {

constexpr std::uint32_t HEADERS = 256 * 12;

// An MH2O chunk's data: 256 headers, then `tail` at offset 3072 from the data start.
struct Water {
    Bytes data = Bytes{}.zeros(HEADERS);

    Water& header(std::size_t i, std::uint32_t instances, std::uint32_t count, std::uint32_t attributes = 0) {
        data.set_u32(i * 12, instances);
        data.set_u32(i * 12 + 4, count);
        data.set_u32(i * 12 + 8, attributes);
        return *this;
    }
    // Appends bytes and returns their offset from the data start.
    std::uint32_t add(const Bytes& b) {
        const auto at = static_cast<std::uint32_t>(data.size());
        data.raw(b);
        return at;
    }
};

Bytes instance(std::uint16_t format, std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h,
               std::uint32_t bitmap, std::uint32_t vertices) {
    return Bytes{}.u16(5).u16(format).f32(1).f32(2).u8(x).u8(y).u8(w).u8(h).u32(bitmap).u32(vertices);
}

// Parses the water placed 16 bytes into a file, followed by `after`.
tl::expected<std::optional<Mh2oChunk>, AdtError> parse(const Water& w, const Bytes& after = {},
                                                       std::optional<std::uint32_t> size = {}) {
    Bytes file = Bytes{}.zeros(16).raw(adt_test::chunk("MH2O", w.data)).raw(after);
    if (size)
        file.set_u32(16 + 4, *size);
    ByteStream s(file.v);
    return parse_mh2o(s, 16, size.value_or(static_cast<std::uint32_t>(w.data.size())));
}

template <typename V>
const VertexGrid<V>& grid(const Mh2oEntry& e, std::size_t i) {
    return std::get<VertexGrid<V>>(*e.vertex_data.at(i));
}

std::vector<int> filled(const auto& g) {
    std::vector<int> slots;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (g[i])
            slots.push_back(static_cast<int>(i));
    }
    return slots;
}

}  // namespace

TEST(Mh2o, NoAnnouncedInstancesMeansNoWater) {
    auto r = parse(Water{});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST(Mh2o, FullInstanceFillsEveryVertexSlot) {
    Water w;
    Bytes verts;
    for (int i = 0; i < 81; ++i)
        verts.f32(static_cast<float>(i)).u16(1).u16(2);
    const std::uint32_t v = HEADERS + 24 + 16 + 8;
    const std::uint32_t inst = w.add(instance(1, 0, 0, 8, 8, HEADERS + 24 + 16, v));
    const std::uint32_t attrs = w.add(Bytes{}.u64(0xF).u64(0xD));
    w.add(Bytes{}.fill(8, 0xFF));  // bitmap: 64 cells
    w.add(verts);
    w.header(7, inst, 1, attrs);
    auto r = parse(w);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    const auto& entries = (*r)->entries;
    ASSERT_EQ(entries.size(), 256u);
    const Mh2oEntry& e = entries[7];
    ASSERT_EQ(e.instances.size(), 1u);
    EXPECT_EQ(e.instances[0].liquid_type, 5);
    EXPECT_EQ(e.attributes->fishable, 0xFu);
    EXPECT_EQ(e.attributes->deep, 0xDu);
    EXPECT_EQ(*e.exists_bitmaps[0], (std::array<std::uint8_t, 8>{255, 255, 255, 255, 255, 255, 255, 255}));
    const auto& g = grid<HeightUvVertex>(e, 0);
    EXPECT_EQ(filled(g).size(), 81u);
    EXPECT_EQ(g[80]->height, 80.0f);
    EXPECT_EQ(g[80]->uv.v, 2);
    EXPECT_TRUE(entries[0].instances.empty());
    EXPECT_EQ(entries[0].vertex_data.size(), 0u);
}

TEST(Mh2o, WindowIsClampedToTheChunkGrid) {
    struct Case {
        std::uint8_t x, y, w, h;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {5, 0, 6, 0, {5, 6, 7, 8}},
        {3, 8, 254, 0, {75, 76, 77, 78, 79, 80}},
        {9, 0, 1, 1, {}},
        {2, 6, 0, 5, {56, 65, 74}},  // width 0: one column, rows 6..8
    };
    for (const auto& c : cases) {
        Water w;
        const std::uint32_t inst = w.add(instance(2, c.x, c.y, c.w, c.h, 0, HEADERS + 24));
        w.add(Bytes{}.fill(81, 3));
        w.header(0, inst, 1);
        auto r = parse(w);
        ASSERT_TRUE(r && *r);
        const auto& g = grid<DepthOnlyVertex>((*r)->entries[0], 0);
        EXPECT_EQ(filled(g), c.slots) << int(c.x) << "," << int(c.y);
    }
}

TEST(Mh2o, UnusableOffsetsAndUnknownFormatsLeaveItemsAbsent) {
    Water w;
    const std::uint32_t inst = w.add(Bytes{}
                                         .raw(instance(7, 0, 0, 1, 1, 0, HEADERS))  // format 7
                                         .raw(instance(0, 0, 0, 0, 0, HEADERS, 0)));  // width 0: empty bitmap
    w.header(0, inst, 2);
    w.header(1, inst, 0, inst);  // no instances, attributes still read
    w.header(2, w.data.size() + 100, 2);  // unusable instance offset still announces water
    auto r = parse(w);
    ASSERT_TRUE(r && *r);
    const auto& e = (*r)->entries;
    ASSERT_EQ(e[0].instances.size(), 2u);
    EXPECT_FALSE(e[0].exists_bitmaps[0]);
    EXPECT_FALSE(e[0].vertex_data[0]);
    EXPECT_EQ(*e[0].exists_bitmaps[1], (std::array<std::uint8_t, 8>{}));
    EXPECT_FALSE(e[0].vertex_data[1]);
    EXPECT_TRUE(e[1].instances.empty());
    EXPECT_TRUE(e[1].attributes);
    EXPECT_TRUE(e[2].instances.empty());
}

TEST(Mh2o, InstanceOffsetMustLieInsideTheChunkButReadsMayRunPastIt) {
    Water at_end;
    at_end.header(0, HEADERS + 4, 2);
    at_end.add(Bytes{}.zeros(4));
    auto none = parse(at_end, Bytes{}.zeros(64));
    ASSERT_TRUE(none && *none);
    EXPECT_TRUE((*none)->entries[0].instances.empty());

    Water last_byte;
    last_byte.header(0, HEADERS + 3, 2);
    last_byte.add(Bytes{}.zeros(4));
    auto two = parse(last_byte, Bytes{}.zeros(64));  // instances read from the following bytes
    ASSERT_TRUE(two && *two);
    EXPECT_EQ((*two)->entries[0].instances.size(), 2u);
}

TEST(Mh2o, InstanceListEndsAtTheFirstUnreadableRecord) {
    Water w;
    const std::uint32_t inst = w.add(instance(9, 0, 0, 0, 0, 0, 0).zeros(10));
    w.header(0, inst, 5);
    auto r = parse(w);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->entries[0].instances.size(), 1u);
}

TEST(Mh2o, VertexRecordCutByTheFileDropsAllWater) {
    Water w;
    const std::uint32_t inst = w.add(instance(3, 0, 0, 8, 8, 0, HEADERS + 24));
    w.add(Bytes{}.zeros(9 * 80 + 4));
    w.header(0, inst, 1);
    auto r = parse(w);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST(Mh2o, OversizedBitmapKeepsItsFirstEightBytes) {
    Water w;
    const std::uint32_t inst = w.add(instance(9, 0, 0, 16, 16, HEADERS + 24, 0));
    Bytes bits;
    for (int i = 0; i < 32; ++i)
        bits.u8(static_cast<std::uint8_t>(i + 1));
    w.add(bits);
    w.header(0, inst, 1);
    auto r = parse(w);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(*(*r)->entries[0].exists_bitmaps[0], (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Mh2o, SharedInstanceListsBeyondWhatTheFileHoldsDropTheWater) {
    LogCapture log("qel_adt::root_parser");
    Water w;
    Bytes many;
    for (int i = 0; i < 200; ++i)
        many.raw(instance(1, 0, 0, 8, 8, 0, HEADERS));
    const std::uint32_t inst = w.add(many);
    for (std::size_t i = 0; i < 256; ++i)
        w.header(i, inst, 0xFFFFFFFF);
    auto r = parse(w);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_NE(log.text().find("more liquid instances than the file holds"), std::string::npos) << log.text();
}

TEST(Mh2o, HeadersCutByTheFileFailTheTile) {
    const Bytes file = Bytes{}.header("MH2O", 100).zeros(100);
    ByteStream s(file.v);
    auto r = parse_mh2o(s, 0, 100);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<AdtError::ReaderError>(r.error().value));
    EXPECT_NE(r.error().message().find("in Mh2oHeader"), std::string::npos);
}
