/*
 * Checks the readers of the blend mesh chunks: where each list ends, what becomes of leftover
 * bytes, and which bytes land in which field. The tests build a file of chunks, and `read_first`
 * runs discovery on it and hands the reader the location it found.
 */
#include "chunks/blend_mesh.hpp"

#include <gtest/gtest.h>

#include "adt_test_support.hpp"

using namespace qel_adt;
using adt_test::Bytes;

namespace {

// Reads the first chunk of `id` in `file` with `reader`.
template <typename Reader>
auto read_first(const Bytes& file, ChunkId id, Reader reader) {
    ByteStream s(file.v);
    auto map = discover_chunks(s);
    // Neither result is checked, so `file` must hold at least 12 bytes and a chunk of `id`.
    return reader(s, *first_chunk(*map, id));
}

}  // namespace

TEST(BlendMesh, HeaderListStopsAtItsChunksEnd) {
    Bytes mbmh;
    mbmh.u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7).zeros(28);
    // The 56 bytes of MBMH make two 28-byte entries. The chunk after it is long enough for a
    // third, so a reader that ran on would show up in the count.
    const Bytes file = Bytes{}.chunk("MBMH", mbmh).chunk("MBBB", Bytes{}.fill(28, 0xAA));
    auto r = read_first(file, chunk_ids::MBMH, read_mbmh);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->entries.size(), 2u);
    const MbmhEntry& e = r->entries[0];
    EXPECT_EQ(e.mbmi_count, 4u);
    EXPECT_EQ(e.mbnv_count, 5u);
    EXPECT_EQ(e.mbmi_start, 6u);
    EXPECT_EQ(e.mbnv_start, 7u);
    EXPECT_EQ(r->entries[1].map_object_id, 0u);
    auto bounds = read_first(file, chunk_ids::MBBB, read_mbbb);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->entries.size(), 1u);
}

TEST(BlendMesh, RemaindersAreDroppedAndEmptyChunksGiveEmptyLists) {
    // Seven bytes give three u16 indices and one byte over. The second MBNV holds one whole
    // 44-byte vertex, which would appear if the wrong chunk were read.
    const Bytes file = Bytes{}
                           .chunk("MBMI", Bytes{}.u16(1).u16(2).u16(3).u8(4))
                           .chunk("MBNV", Bytes{})
                           .chunk("MBNV", Bytes{}.zeros(44))
                           .zeros(4);
    auto indices = read_first(file, chunk_ids::MBMI, read_mbmi);
    ASSERT_TRUE(indices);
    EXPECT_EQ(indices->indices, (std::vector<std::uint16_t>{1, 2, 3}));
    auto vertices = read_first(file, chunk_ids::MBNV, read_mbnv);
    ASSERT_TRUE(vertices);
    EXPECT_TRUE(vertices->vertices.empty());  // only the first MBNV counts
}

TEST(BlendMesh, VertexFieldsInFileOrder) {
    // The floats 1 to 8 fill position (1-3), normal (4-6) and uv (7-8); twelve colour bytes bring
    // the vertex to 44.
    Bytes v = adt_test::floats(8, 1, 1);
    for (int i = 0; i < 12; ++i)
        v.u8(static_cast<std::uint8_t>(i));
    const Bytes file = Bytes{}.chunk("MBNV", v).zeros(4);
    auto r = read_first(file, chunk_ids::MBNV, read_mbnv);
    ASSERT_TRUE(r);
    const MbnvVertex& x = r->vertices.at(0);
    EXPECT_EQ(x.position[0], 1.0f);
    EXPECT_EQ(x.normal[0], 4.0f);
    EXPECT_EQ(x.uv[1], 8.0f);
    EXPECT_EQ(x.color[11], 11);
}
