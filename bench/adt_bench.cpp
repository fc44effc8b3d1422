// parse_adt on a full classic root tile (256 map chunks with heights, normals, four
// texture layers, references, alpha maps, shadow maps and some legacy liquid), next to a
// plain copy of the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "qel_adt/adt.hpp"

namespace {

// Writes the bytes of a root tile, little-endian, chunk by chunk.
class TileWriter {
public:
    // Every other writer in this class ends in this call or in an insert at the end, so the file
    // grows strictly forwards; only patch_u32 goes back.
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Low byte first: 1024 is 0x0400 and goes out as 0x00, 0x04.
    void u16(std::uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void f32(float v) {
        std::uint32_t bits;
        // Copying the bits, not converting the value, keeps the float's exact pattern, which u32
        // then writes in little-endian order.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    std::size_t size() const { return out_.size(); }
    // Overwrites four bytes that must already be written, since the indexing neither checks nor
    // grows the buffer.
    void patch_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // Starts a chunk; `end_chunk` fills in its size.
    std::size_t begin_chunk(std::string_view name) {
        // The position returned is that of the tag, not of the payload; end_chunk and the callers'
        // offsets count from it.
        const std::size_t at = size();
        // Tags are stored reversed, so "MVER" goes out as R, E, V, M. The test runs before the
        // decrement, which lets the unsigned index stop at 0.
        for (std::size_t i = name.size(); i-- > 0;)
            u8(static_cast<std::uint8_t>(name[i]));
        // Holds the place of the size until end_chunk knows it.
        u32(0);
        return at;
    }
    // The size leaves out the 8 bytes of tag and size: a chunk at 0 with a 4-byte payload ends at
    // 12 and gets 12 - 0 - 8 = 4. The caller holds the position, so chunks can nest.
    void end_chunk(std::size_t at) { patch_u32(at + 4, static_cast<std::uint32_t>(size() - at - 8)); }

    // Moves the buffer out, so this must be the last call on the writer.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

// Appends one map chunk. Its 128-byte header is written as zeros and patched as each sub-chunk's
// position becomes known.
void write_mcnk(TileWriter& w, int index) {
    const std::size_t chunk = w.begin_chunk("MCNK");
    const std::size_t header = w.size();
    w.zeros(128);
    // Counts from the MCNK tag, so the first sub-chunk, after 8 + 128 bytes, is at 136. It has to
    // be read just before begin_chunk, while the end of the buffer is still the sub-chunk's start.
    const auto offset = [&] { return static_cast<std::uint32_t>(w.size() - chunk); };
    const auto field = [&](std::size_t at, std::uint32_t v) { w.patch_u32(header + at, v); };
    // One chunk in eight carries liquid, 32 of the 256.
    const bool liquid = index % 8 == 0;
    field(0, liquid ? 0x4 : 0);
    // Column, then row, on a 16 x 16 grid: index 35 gives 3 and 2.
    field(4, index % 16);
    field(8, index / 16);
    // This 4 and the 8 below must match the entries written to MCLY and MCRF.
    field(12, 4);
    field(16, 8);
    field(52, 1000 + index);

    field(20, offset());
    std::size_t at = w.begin_chunk("MCVT");
    for (int i = 0; i < 145; ++i)
        w.f32(100.0f + static_cast<float>(i % 17));
    w.end_chunk(at);

    field(24, offset());
    at = w.begin_chunk("MCNR");
    for (int i = 0; i < 145; ++i)
        w.u8(0), w.u8(127), w.u8(0);
    // These bytes count towards the chunk's size: 145 * 3 + 13 = 448.
    w.zeros(13);
    w.end_chunk(at);

    field(28, offset());
    at = w.begin_chunk("MCLY");
    // Layer 0 has no alpha map; layers 1 to 3 point at 0, 2048 and 4096 within MCAL. The condition
    // also keeps layer - 1 from wrapping at 0.
    for (std::uint32_t layer = 0; layer < 4; ++layer)
        w.u32(layer), w.u32(layer ? 0x100 : 0), w.u32(layer ? (layer - 1) * 2048 : 0), w.u32(0);
    w.end_chunk(at);

    field(32, offset());
    at = w.begin_chunk("MCRF");
    for (std::uint32_t r = 0; r < 8; ++r)
        w.u32(r);
    w.end_chunk(at);

    field(44, offset());
    // The payload alone, unlike the alpha and liquid sizes, which add 8.
    field(48, 512);
    at = w.begin_chunk("MCSH");
    for (int i = 0; i < 512; ++i)
        w.u8(static_cast<std::uint8_t>(i));
    w.end_chunk(at);

    field(36, offset());
    field(40, 3 * 2048 + 8);  // as written: the size includes the sub-chunk header
    at = w.begin_chunk("MCAL");
    for (int i = 0; i < 3 * 2048; ++i)
        w.u8(static_cast<std::uint8_t>(i * 7));
    w.end_chunk(at);

    // Without liquid, header fields 96 and 100 keep their zeros.
    if (liquid) {
        field(96, offset());
        field(100, 720 + 8);
        at = w.begin_chunk("MCLQ");
        w.f32(10), w.f32(12);
        for (int i = 0; i < 81; ++i)
            w.u32(0), w.f32(11);
        w.zeros(64);
        w.zeros(8);
        w.end_chunk(at);
    }
    // An empty emitter list ends the chunk, so the alpha size's extra 8 bytes stay inside.
    field(88, offset());
    // Begun and ended in one expression, so its size is 0.
    w.end_chunk(w.begin_chunk("MCSE"));
    // Closed last, so that the outer size covers all the sub-chunks.
    w.end_chunk(chunk);
}

// A classic (pre-split) root tile with 256 map chunks.
std::vector<std::uint8_t> write_root_tile() {
    TileWriter w;
    std::size_t at = w.begin_chunk("MVER");
    w.u32(18);
    w.end_chunk(at);
    at = w.begin_chunk("MHDR");
    w.zeros(64);
    w.end_chunk(at);
    // Reserved now and filled in the last loop, because the map chunks' positions and sizes are
    // not known yet.
    const std::size_t mcin = w.begin_chunk("MCIN");
    w.zeros(256 * 16);
    w.end_chunk(mcin);
    at = w.begin_chunk("MTEX");
    for (int i = 0; i < 12; ++i)
        w.text("tileset/kalimdor/ground/rock_" + std::to_string(i) + ".blp"), w.u8(0);
    w.end_chunk(at);
    at = w.begin_chunk("MMDX");
    std::vector<std::uint32_t> offsets;
    std::size_t names = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "world/kalimdor/doodads/tree_" + std::to_string(i) + ".m2";
        // Each offset is taken before its own name is added, and the extra 1 is the terminating
        // zero: the first names are 32 characters long, giving 0, 33, 66.
        offsets.push_back(static_cast<std::uint32_t>(names));
        names += name.size() + 1;
        w.text(name), w.u8(0);
    }
    w.end_chunk(at);
    at = w.begin_chunk("MMID");
    for (auto o : offsets)
        w.u32(o);
    w.end_chunk(at);
    at = w.begin_chunk("MWMO");
    w.text("world/wmo/kalimdor/buildings/hall.wmo"), w.u8(0);
    w.end_chunk(at);
    at = w.begin_chunk("MWID");
    w.u32(0);
    w.end_chunk(at);
    at = w.begin_chunk("MDDF");
    // 600 entries of 36 bytes, which use each of the 40 names 15 times.
    for (std::uint32_t i = 0; i < 600; ++i) {
        w.u32(i % 40), w.u32(i);
        for (int k = 0; k < 6; ++k)
            w.f32(static_cast<float>(i + k));
        w.u16(1024), w.u16(0);
    }
    w.end_chunk(at);
    at = w.begin_chunk("MODF");
    for (std::uint32_t i = 0; i < 6; ++i)
        w.u32(0), w.u32(i), w.zeros(48), w.u16(0), w.u16(1), w.u16(0), w.u16(1024);
    w.end_chunk(at);
    for (int i = 0; i < 256; ++i) {
        const std::size_t start = w.size();
        write_mcnk(w, i);
        // The 8 skips MCIN's own tag and size. Entry i takes 16 bytes: the map chunk's position in
        // the file, its size including tag and size, and 8 bytes left zero.
        w.patch_u32(mcin + 8 + i * 16, static_cast<std::uint32_t>(start));
        w.patch_u32(mcin + 8 + i * 16 + 4, static_cast<std::uint32_t>(w.size() - start));
    }
    return w.take();
}

// Built on the first call and shared by both benchmarks, which call it before their loops so that
// the writing is not timed.
const std::vector<std::uint8_t>& tile() {
    static const std::vector<std::uint8_t> bytes = write_root_tile();
    return bytes;
}

void BM_ParseRootTile(benchmark::State& state) {
    const auto& bytes = tile();
    for (auto _ : state) {
        auto parsed = qel_adt::parse_adt(bytes);
        // A failed parse is caught before root() is touched. SkipWithError does not leave the loop
        // by itself, hence the break.
        if (!parsed || parsed->root()->mcnk_chunks.size() != 256) {
            state.SkipWithError("tile did not parse");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["tile_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseRootTile)->Unit(benchmark::kMicrosecond);

void BM_CopyRootTile(benchmark::State& state) {
    const auto& bytes = tile();
    for (auto _ : state) {
        // Allocates anew each time, so the baseline includes the cost of fresh memory.
        std::vector<std::uint8_t> copy(bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyRootTile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
