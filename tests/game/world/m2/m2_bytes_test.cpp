// The bounds-checked byte readers the model and skeleton readers share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "world/m2/m2.hpp"

namespace {

// Checks the readers that turn raw M2 bytes into integers, floats, vectors and lists, and that
// refuse anything outside the data. The tests share these twelve bytes: eight rising values, which
// make a wrong byte order or offset visible, then the little-endian form of 1.0f. Single reads
// come first, then read_array, which calls a given reader once per record and passes its error on.
const std::vector<std::uint8_t> BYTES{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x80, 0x3F};

}  // namespace

TEST(M2Bytes, ReadsLittleEndianIntegers) {
    EXPECT_EQ(*m2::read_u16_at(BYTES, 0), 0x0201);
    EXPECT_EQ(*m2::read_u16_at(BYTES, 10), 0x3F80);
    // Offset 1 is not a multiple of four: reads need no alignment.
    EXPECT_EQ(*m2::read_u32_at(BYTES, 1), 0x05040302u);
    EXPECT_EQ(*m2::read_u32_at(BYTES, 8), 0x3F800000u);
    EXPECT_EQ(*m2::read_f32_at(BYTES, 8), 1.0f);
}

// With twelve bytes, a 16-bit read at 10 ends exactly at the end and fits, while a 32-bit read
// there would end at 14.
TEST(M2Bytes, RefusesReadsPastTheEndOrOverflowingTheOffset) {
    struct Case {
        std::uint64_t offset;
        bool u16_fits, u32_fits;
    };
    // Near this limit, offset plus size wraps around: (max - 3) + 4 is 0, which a plain "end <=
    // size" test would accept.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const Case c :
         {Case{10, true, false}, Case{11, false, false}, Case{12, false, false}, Case{8, true, true},
          Case{max, false, false}, Case{max - 1, false, false}, Case{max - 3, false, false}}) {
        SCOPED_TRACE(c.offset);
        auto u16 = m2::read_u16_at(BYTES, c.offset);
        auto u32 = m2::read_u32_at(BYTES, c.offset);
        EXPECT_EQ(u16.has_value(), c.u16_fits);
        EXPECT_EQ(u32.has_value(), c.u32_fits);
        if (!u32) {
            EXPECT_EQ(u32.error(), "M2 data out of bounds");
        }
    }
    EXPECT_EQ(m2::read_u16_at({}, 0).error(), "M2 data out of bounds");
}

TEST(M2Bytes, ArrayReadsRecordsInOrderAtTheirStride) {
    std::vector<std::uint64_t> offsets;
    // Count 3, start 1, stride 3: the records begin at 1, 4 and 7. The stride is wider than the
    // two bytes read, so the bytes between are skipped.
    auto read = m2::read_array(BYTES, 3, 1, 3, [&](m2::Bytes bytes, std::uint64_t at) {
        offsets.push_back(at);
        return m2::read_u16_at(bytes, at);
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(*read, (std::vector<std::uint16_t>{0x0302, 0x0605, 0x0008}));
}

TEST(M2Bytes, ArrayStopsAtTheFirstFailingRecord) {
    int calls = 0;
    // Four billion records claimed, the second already past the end.
    auto read = m2::read_array(BYTES, 0xFFFF'FFFF, 8, 4, [&](m2::Bytes bytes, std::uint64_t at) {
        ++calls;
        return m2::read_u32_at(bytes, at);
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "M2 data out of bounds");
    // The record at 8 fits and the one at 12 fails, so a false count costs two calls, not four
    // billion.
    EXPECT_EQ(calls, 2);
}

TEST(M2Bytes, ZeroCountGivesAnEmptyList) {
    // The start lies far past the end, but with no records to read it is never used and is no
    // error.
    auto read = m2::read_array(BYTES, 0, 0xFFFF'FFFF, 4,
                               [](m2::Bytes bytes, std::uint64_t at) { return m2::read_u32_at(bytes, at); });
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST(M2Bytes, CountOffsetPairAndSceneAxes) {
    auto pair = m2::read_m2_array(BYTES, 0);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, 0x04030201u);
    EXPECT_EQ(pair->second, 0x08070605u);
    // The pair takes eight bytes, count first and then offset, so from 6 it would end at 14.
    EXPECT_FALSE(m2::read_m2_array(BYTES, 6));

    std::vector<std::uint8_t> floats(12);
    const float xyz[3] = {1.0f, 2.0f, 3.0f};
    std::memcpy(floats.data(), xyz, 12);
    auto v = m2::read_vec3(floats, 0);
    ASSERT_TRUE(v);
    // File order x, y, z is returned as (y, z, x), the scene's axes.
    EXPECT_EQ(*v, glm::vec3(2.0f, 3.0f, 1.0f));
    EXPECT_EQ(m2::read_vec3(floats, 4).error(), "M2 data out of bounds");
}
