// Chunked "MD21" files: the chunk walk, every side-chunk record, and the bounded
// reader the side chunks are parsed through.
#include <gtest/gtest.h>

#include "chunk_reader.hpp"
#include "chunk_records.hpp"
#include "m2_builder.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {
namespace {

using m2_test::Bytes;

// The tests compare whole messages, so the wording of this error is part of what they pin down.
const char* const END_OF_DATA = "I/O error: failed to fill whole buffer";

// Appends id, payload size and payload, and returns the same file so that the call can be used as
// an argument. The size written is always the true one; tests that need a false size write the
// header by hand with text and u32.
Bytes& chunk(Bytes& file, const char* id, const Bytes& payload) {
    return file.text(id).u32(static_cast<std::uint32_t>(payload.size())).bytes(payload);
}

// The smallest model the tests build on: an MD21 chunk whose payload is 16 zero bytes.
Bytes md21() {
    Bytes file;
    return chunk(file, "MD21", Bytes().zeros(16));
}

Result<M2Model> parse(const Bytes& file) {
    Cursor cursor(file.data());
    return parse_m2_chunked(cursor);
}

// A file holding the MD21 chunk and one side chunk.
Result<M2Model> parse_one(const char* id, const Bytes& payload) {
    Bytes file = md21();
    return parse(chunk(file, id, payload));
}

// The payload is all zeros, yet version 276 and the MD20 magic are expected, so neither value can
// come from the payload bytes.
TEST(ChunkedModel, OnlyTheModelChunkGivesTheEmptyModel) {
    auto m = parse(md21());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->header.version, 276u);
    EXPECT_EQ(m->header.magic, (std::array<std::uint8_t, 4>{'M', 'D', '2', '0'}));
    EXPECT_EQ(m->header.skin_profile_count, 0u);
    EXPECT_EQ(m->header.expansion6_array, M2Array{});
    EXPECT_FALSE(m->header.playable_sequence_lookup.has_value());
    EXPECT_FALSE(m->header.texture_flipbooks.has_value());
    EXPECT_TRUE(m->vertices.empty());
    // One check covers five side chunks and fails as soon as one of them is set.
    EXPECT_FALSE(m->afid || m->skid || m->exp || m->wfv || m->txac);
}

TEST(ChunkedModel, WalksTheChunkList) {
    struct Case {
        const char* name;
        Bytes file;
        bool parses;
    };
    Bytes only_md21_long;
    // The size claims almost 4 GiB while 10 bytes follow. The model chunk is still accepted.
    only_md21_long.text("MD21").u32(0xFFFFFFF0).zeros(10);
    Bytes unknown_long = md21();
    unknown_long.text("ZZZZ").u32(0xFFFFFFF0);
    Bytes stray = md21();
    // Seven bytes are one short of a chunk header, which takes 4 bytes of id and 4 of size.
    stray.zeros(7);
    Bytes short_size;
    // The id is complete but just two of the four size bytes are there, so this does not count as
    // a model chunk.
    short_size.text("MD21").u8(1).u8(2);
    Bytes side_only;
    chunk(side_only, "AFID", Bytes().u32(1));
    Bytes lookalikes = md21();
    // Ids are compared by exact case, and related names such as SKIN or MD20 get no special
    // treatment when they appear as chunks.
    chunk(lookalikes, "md21", Bytes().u32(1));
    chunk(lookalikes, "SKIN", Bytes().u32(1));
    chunk(lookalikes, "MD20", Bytes().u32(1));
    const Case cases[] = {
        {"model chunk runs past the end", only_md21_long, true},
        {"unknown chunk runs past the end", unknown_long, true},
        {"stray bytes after the last chunk", stray, true},
        {"model chunk without a whole header", short_size, false},
        {"no model chunk", side_only, false},
        {"look-alike ids are skipped", lookalikes, true},
    };
    for (const auto& c : cases) {
        auto m = parse(c.file);
        // An ASSERT ends the whole test, not just this case, so the name in the message tells
        // which row stopped it.
        ASSERT_EQ(m.has_value(), c.parses) << c.name;
        if (!m) {
            EXPECT_EQ(m.error().message(), "Missing required MD21 chunk") << c.name;
        }
    }
}

TEST(ChunkedModel, ListChunksSkipTrailingBytesAndTheLastChunkWins) {
    Bytes file;
    // The later TXID replaces this list instead of extending it: the result is {3}, not {1, 2, 3}.
    chunk(file, "TXID", Bytes().u32(1).u32(2));  // before the model chunk counts too
    file.bytes(md21());
    // Six bytes hold one whole u32; the two left over are dropped without an error.
    chunk(file, "AFID", Bytes().u32(7).u16(0xFFFF));
    chunk(file, "SKID", Bytes().u32(42));
    chunk(file, "BFID", Bytes());
    chunk(file, "TXID", Bytes().u32(3));
    // EXP2 and EXPT fill the same exp member, as the WFV chunks share wfv. The later chunk
    // decides, even when it is empty like this EXPT.
    chunk(file, "EXP2", Bytes().u32(0).u32(0));
    chunk(file, "EXPT", Bytes());
    chunk(file, "WFV3", Bytes().zeros(32));
    chunk(file, "WFV1", Bytes().f32(1).f32(2).f32(3));
    // Two levels of 4 + 2 + 4 + 4 = 14 bytes each, so the payload of 28 bytes divides evenly.
    chunk(file, "LDV1", Bytes().f32(0.5f).u16(1).u32(2).u32(3).f32(1.5f).u16(4).u32(5).u32(6));
    auto m = parse(file);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->afid, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(m->skid, 42u);
    // A chunk that is present but empty gives an empty list, whereas SFID, which is not in the
    // file, leaves its member unset.
    EXPECT_EQ(m->bfid, std::vector<std::uint32_t>{});
    EXPECT_FALSE(m->sfid.has_value());
    EXPECT_EQ(m->txid, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(m->exp->version, 1);
    EXPECT_EQ(m->wfv->version, 1);
    // The WFV3 chunk read earlier would have had five extra values; none may remain after WFV1
    // replaces it.
    EXPECT_TRUE(m->wfv->extra_values.empty());
    ASSERT_EQ(m->ldv1->size(), 2u);
    EXPECT_EQ((*m->ldv1)[1].value_a, 1.5f);
    EXPECT_EQ((*m->ldv1)[1].value_d, 6u);
}

TEST(ChunkedModel, RejectsDamagedChunks) {
    struct Case {
        const char* name;
        const char* id;
        Bytes payload;
        const char* error;
    };
    // The chunk sizes here are truthful, so each failure comes from the payload. PSBC has one
    // whole 28-byte entry and 2 bytes of a second; PEDC announces 9 data bytes and has 4; EXPT
    // asks to skip 100 and has 3. The huge counts must end in an ordinary read error.
    const Case cases[] = {
        {"SKID of 8 bytes", "SKID", Bytes().zeros(8),
         "Parse error: SKID chunk should contain exactly 4 bytes, got 8"},
        {"PFID of 3 bytes", "PFID", Bytes().zeros(3),
         "Parse error: PFID chunk should contain exactly 4 bytes, got 3"},
        {"LDV1 of 15 bytes", "LDV1", Bytes().zeros(15),
         "Parse error: LDV1 chunk size 15 is not a multiple of LOD level size 14"},
        {"DETL of 8 bytes", "DETL", Bytes().zeros(8), END_OF_DATA},
        {"PSBC with a cut entry", "PSBC", Bytes().zeros(30), END_OF_DATA},
        {"PEDC data past the chunk", "PEDC", Bytes().u32(1).u32(9).u32(2).zeros(4), END_OF_DATA},
        {"EXPT skip past the chunk", "EXPT", Bytes().u8(7).u32(100).zeros(3), END_OF_DATA},
        {"EDGF count past the chunk", "EDGF", Bytes().u32(0xFFFFFFFF).zeros(8), END_OF_DATA},
        {"PCOL count past the chunk", "PCOL", Bytes().u32(0).u32(0).u32(0x40000000), END_OF_DATA},
        {"EXP2 count past the chunk", "EXP2", Bytes().u32(0xFFFFFFFF).u32(0), END_OF_DATA},
        {"DPIV list past the chunk", "DPIV", Bytes().array(1, 100).zeros(24), END_OF_DATA},
    };
    for (const auto& c : cases) {
        auto m = parse_one(c.id, c.payload);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().message(), c.error) << c.name;
    }
}

TEST(ChunkedModel, KnownChunkPastTheEndFailsWhereAnUnknownOneIsSkipped) {
    Bytes known = md21();
    // The header promises 8 bytes and 4 follow. One u32 could be read, but the chunk still fails
    // as a whole.
    known.text("AFID").u32(8).u32(1);
    auto m = parse(known);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), END_OF_DATA);

    Bytes copied = md21();
    // The 12 bytes present would fill a DETL record completely, so the error comes from the
    // declared size and not from a missing field.
    copied.text("DETL").u32(0x7FFFFFFF).zeros(12);
    EXPECT_EQ(parse(copied).error().message(), END_OF_DATA);

    Bytes unknown = md21();
    // Same shape as the AFID chunk above; the unknown id alone makes the difference.
    unknown.text("ABCD").u32(8).u32(1);
    EXPECT_TRUE(parse(unknown));
}

TEST(ChunkRecords, ReadFixedRecordsAndClampTheirKinds) {
    auto nerf = parse_one("NERF", Bytes().f32(2.5f).u8(7));
    ASSERT_TRUE(nerf) << nerf.error();
    // Kind 7 is out of range and becomes 0, while 3 in the next check is kept.
    EXPECT_EQ(nerf->nerf->nerf_kind, 0);
    EXPECT_EQ(parse_one("NERF", Bytes().f32(2.5f).u8(3))->nerf->nerf_kind, 3);

    auto detl = parse_one("DETL", Bytes().f32(1).f32(2).f32(3));
    EXPECT_EQ(detl->detl->values, (std::array<float, 3>{1, 2, 3}));

    auto wfv2 = parse_one("WFV2", Bytes().f32(1).f32(2).f32(3).f32(4).f32(5));
    // The first three floats form the base and the rest go to extra_values: 20 bytes give two
    // extras, and the 32 bytes of WFV3 give five.
    EXPECT_EQ(wfv2->wfv->base, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(wfv2->wfv->extra_values, (std::vector<float>{4, 5}));
    EXPECT_EQ(parse_one("WFV3", Bytes().zeros(32))->wfv->extra_values.size(), 5u);

    // The word sits behind 52 bytes, so a record of 56 bytes has no trailing data. The next
    // payload is 2 bytes longer, and those 2 become data.
    auto pfdc = parse_one("PFDC", Bytes().zeros(52).u32(9));
    EXPECT_EQ(pfdc->pfdc->word, 9u);
    EXPECT_TRUE(pfdc->pfdc->data.empty());
    EXPECT_EQ(parse_one("PFDC", Bytes().zeros(56).u8(1).u8(2))->pfdc->data,
              (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(parse_one("PFID", Bytes().u32(77))->pfid, 77u);

    // Only the digits 1 to 3 name a waterfall record; any other fails before reading.
    ChunkReader wfv(std::vector<std::uint8_t>(32), 32);
    auto unknown = read_wfv_chunk(wfv, 4);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Parse error: Unsupported waterfall effect version: 4");
    // The 32 bytes would be enough for a record, so zero consumed bytes show that the version was
    // refused first.
    EXPECT_EQ(wfv.consumed(), 0u);
}

TEST(ChunkRecords, ReadListsThatFillTheChunk) {
    // Seven bytes make three u16 values; the odd last byte is ignored.
    EXPECT_EQ(parse_one("PABC", Bytes().u16(1).u16(2).u16(3).u8(9))->pabc->values,
              (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(parse_one("PGD1", Bytes().u16(4))->pgd1->values, (std::vector<std::uint16_t>{4}));
    EXPECT_EQ(parse_one("GPID", Bytes().u32(5).u16(0))->gpid, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(parse_one("RPID", Bytes().u32(6))->rpid, (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(parse_one("DBOC", Bytes().u8(1).u8(2).u8(3))->dboc, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(parse_one("AFRA", Bytes())->afra, std::vector<std::uint8_t>{});

    for (const char* id : {"PSBC", "PEDC", "EXPT"}) {
        auto m = parse_one(id, Bytes());
        ASSERT_TRUE(m) << id;
    }
    EXPECT_TRUE(parse_one("PSBC", Bytes())->psbc->entries.empty());
    // 56 bytes are two entries of 28 bytes each.
    EXPECT_EQ(parse_one("PSBC", Bytes().zeros(56))->psbc->entries.size(), 2u);

    // An entry is key, data size, tail and then the data, so the tail comes before the bytes it is
    // named after. The second entry has size 0 and ends right after its tail.
    auto pedc = parse_one("PEDC", Bytes().u32(1).u32(2).u32(3).u8(8).u8(9).u32(4).u32(0).u32(5));
    ASSERT_TRUE(pedc) << pedc.error();
    ASSERT_EQ(pedc->pedc->entries.size(), 2u);
    EXPECT_EQ(pedc->pedc->entries[0].data, (std::vector<std::uint8_t>{8, 9}));
    EXPECT_EQ(pedc->pedc->entries[0].tail, 3u);
    EXPECT_EQ(pedc->pedc->entries[1].key, 4u);
}

TEST(ChunkRecords, ReadCountedLists) {
    // Each list is preceded by its own count, so list_b starts where list_a ends.
    auto edgf = parse_one("EDGF", Bytes().u32(1).f32(1.5f).u32(2).f32(2).f32(3));
    ASSERT_TRUE(edgf) << edgf.error();
    EXPECT_EQ(edgf->edgf->list_a, (std::vector<float>{1.5f}));
    EXPECT_EQ(edgf->edgf->list_b, (std::vector<float>{2, 3}));

    // Entries of the two lists differ in layout: u16, u32, u8 in the first and u8, u8, u32 in the
    // second, each packed without padding.
    auto padc = parse_one("PADC", Bytes().u32(1).u16(1).u32(2).u8(3).u32(1).u8(4).u8(5).u32(6));
    ASSERT_TRUE(padc) << padc.error();
    EXPECT_EQ(padc->padc->list_a[0].c, 3);
    EXPECT_EQ(padc->padc->list_b[0].c, 6u);

    Bytes pcol;
    // Unlike EDGF, the three counts stand together at the front, followed by the lists in the same
    // order.
    pcol.u32(1).u32(1).u32(1).vec3(1, 2, 3).u16(1).u16(2).u16(3).u16(4).u32(5).f32(6).f32(7);
    auto p = parse_one("PCOL", pcol);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->pcol->list_a[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(p->pcol->list_b[0][3], 4);
    EXPECT_EQ(p->pcol->list_c[0].c, 7.0f);

    // DPIV lists are read from their offsets; an empty list's offset is never checked.
    Bytes dpiv;
    // Four locators take 32 bytes, so the one vector starts at 32 and, being 12 bytes long, ends
    // at 44, where the two u16 values begin.
    dpiv.array(1, 32).array(0, 999).array(2, 44).array(0, 999).vec3(9, 8, 7).u16(5).u16(6);
    auto d = parse_one("DPIV", dpiv);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->dpiv->list_a, (std::vector<Vec3>{{9, 8, 7}}));
    EXPECT_TRUE(d->dpiv->list_b.empty());
    EXPECT_EQ(d->dpiv->list_c, (std::vector<std::uint16_t>{5, 6}));
    // The header keeps the locator words as read, including the unused offset 999 of the empty
    // second list.
    EXPECT_EQ(d->dpiv->header[3], 999u);
}

TEST(ChunkRecords, ReadTaggedAndCountedExpansionRecords) {
    Bytes expt;
    // The u32 after the tag is the number of bytes to pass over. If it were ignored, the param
    // that follows would be misread.
    expt.u8(7).u32(3).zeros(3);  // unknown tag: skipped
    expt.u8(1).u32(10).u32(20).u8(1).f32(1).f32(2).f32(3);  // a param
    auto m = parse_one("EXPT", expt);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->exp->entries.empty());
    ASSERT_EQ(m->exp->params.size(), 1u);
    EXPECT_EQ(m->exp->params[0].word_b, 20u);
    EXPECT_EQ(m->exp->params[0].param_values[2], 3.0f);

    Bytes exp2;
    // The entry count and the param count come first, then the entries, then the params.
    exp2.u32(1).u32(1);
    exp2.u8(1).u8(2).f32(0.5f).u8(0).u8(0).f32(0.25f).u8(1);  // 13-byte entry
    exp2.u32(1).u32(2).u8(3).f32(4).f32(5).f32(6).f32(9);  // 25-byte param
    m = parse_one("EXP2", exp2);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->exp->entries.size(), 1u);
    const ExpEntry& e = m->exp->entries[0];
    EXPECT_TRUE(e.ext_flag_a);
    EXPECT_TRUE(e.ext_flag_b);
    EXPECT_EQ(e.ext_float_b, 0.25f);
    EXPECT_EQ(e.emitter.track_1.global_sequence, 0xFFFF);
    EXPECT_FALSE(e.emitter.byte_d.has_value());
    // The fourth float of an EXP2 param replaces the first value, so 4 is gone and 9 stands in its
    // place.
    EXPECT_EQ(m->exp->params[0].param_values, (std::array<float, 3>{9, 5, 6}));
}

// One TXAC entry: kind, five tracks (the first locating two f32 inside the chunk at
// values_offset), five scalars and the three enumeration bytes.
Bytes txac(std::uint16_t kind, std::uint16_t interpolation, std::uint32_t values_offset, std::uint8_t mode,
           std::uint8_t loop, std::uint8_t blend) {
    Bytes b;
    b.u32(1).u16(kind).u16(0);
    // The third locator is the one for the values; the two before it are empty. Each track takes 4
    // + 3 * 8 = 28 bytes.
    b.u16(interpolation).u16(3).array(0, 0).array(0, 0).array(2, values_offset);
    for (int t = 1; t < 5; ++t)
        b.u16(0).u16(0).array(0, 0).array(0, 0).array(0, 0);
    b.f32(1).f32(2).f32(3).f32(4).f32(5).u8(mode).u8(loop).u8(blend).u8(0xAB);
    // After the 4-byte count, the entry is 4 + 5 * 28 + 20 + 4 = 168 bytes, so the values begin at
    // 172 and the payload ends at 180.
    return b.f32(10.5f).f32(11.5f);  // the values, at offset 4 + 168
}

TEST(ChunkRecords, ReadTextureAnimationEntries) {
    // Kind 9 and interpolation 4 are out of range and fall back to 0. Mode 4, loop 3 and blend 4
    // are the highest accepted values.
    auto m = parse_one("TXAC", txac(9, 4, 172, 4, 3, 4));
    ASSERT_TRUE(m) << m.error();
    const TxacEntry& e = m->txac->entries.at(0);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.tracks[0].interpolation, 0);
    EXPECT_EQ(e.tracks[0].global_sequence, 3);
    EXPECT_EQ(e.tracks[0].values.values, (std::vector<float>{10.5f, 11.5f}));
    EXPECT_EQ(e.scalars[4], 5.0f);
    EXPECT_EQ(e.extra_byte, 0xAB);

    struct Case {
        Bytes payload;
        const char* error;
    };
    // One step above those limits is an error, not a fallback. Offset 181 lies beyond the 180-byte
    // chunk and fails at the seek; 176 is a valid position but leaves 4 bytes for two floats.
    const Case cases[] = {
        {txac(0, 0, 172, 5, 0, 0), "Parse error: Unknown extended animation mode: 5"},
        {txac(0, 0, 172, 0, 4, 0), "Parse error: Unknown loop behavior: 4"},
        {txac(0, 0, 172, 0, 0, 5), "Parse error: Unknown texture blend mode: 5"},
        {txac(0, 0, 181, 0, 0, 0), "I/O error: Seek position 181 exceeds chunk size 180"},
        {txac(0, 0, 176, 0, 0, 0), END_OF_DATA},
    };
    for (const auto& c : cases) {
        auto bad = parse_one("TXAC", c.payload);
        ASSERT_FALSE(bad) << c.error;
        EXPECT_EQ(bad.error().message(), c.error);
    }
}

TEST(ChunkReader, NeverReadsPastTheDeclaredSize) {
    // The buffer holds 12 bytes but the chunk declares 8, so a request for 12 must fail although
    // the bytes exist.
    ChunkReader reader(std::vector<std::uint8_t>(12, 1), 8);
    std::array<std::uint8_t, 12> buffer{};
    auto read = reader.read_bounded_exact(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), END_OF_DATA);
    // The failed read has still used up the 8 bytes it was allowed, and nothing is left for the
    // read to the end.
    EXPECT_EQ(reader.consumed(), 8u);
    std::vector<std::uint8_t> rest;
    EXPECT_EQ(reader.read_bounded_to_end(rest), 0u);
}

TEST(ChunkReader, LocatesArraysInsideTheChunk) {
    Bytes payload;
    // The float lies at bytes 16 to 19 and ends exactly at the limit of 20; the last u32 is
    // outside the chunk. The first locator has count 0, so its wild offset does no harm.
    payload.array(0, 0xFFFFFF00).array(1, 16).f32(4.5f).u32(0);
    ChunkReader reader(payload.take(), 20);
    auto empty = read_md21_array(reader);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->values.empty());
    auto one = read_md21_array(reader);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->values, (std::vector<float>{4.5f}));
    EXPECT_EQ(reader.consumed(), 16u);  // back right after the second locator

    struct Case {
        M2Array array;
        const char* error;
    };
    // Seeking to the very end, offset 8, is allowed and the read then fails; one byte further the
    // seek itself fails.
    const Case cases[] = {
        {{1, 8}, END_OF_DATA},
        {{1, 9}, "I/O error: Seek position 9 exceeds chunk size 8"},
    };
    for (const auto& c : cases) {
        ChunkReader small(std::vector<std::uint8_t>(8), 8);
        auto values = read_md21_array_values(small, c.array);
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error().message(), c.error);
    }
}

}  // namespace
}  // namespace qel_m2
