// Table reading: time and memory of read_dbc on 16 MiB tables of three shapes (records
// without cells, one cell a record, and light-band-like rows of 34 cells with a string
// block). The counter "bytes_per_file_byte" is the heap the read table holds, over the
// file's size; a table should take a small multiple of its file, whatever its shape.
#include "data/dbc.hpp"

#include <malloc.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t FILE_SIZE = 16u << 20;
constexpr std::uint64_t HEADER_SIZE = 20;

void put_u32(Bytes& out, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A FILE_SIZE table of `fields` cells a record and `record_size` bytes from one record to
// the next, as many records as fit, the rest a string block of short texts.
Bytes make_table(std::uint32_t fields, std::uint32_t record_size, std::uint64_t string_bytes) {
    Bytes out(FILE_SIZE, 0);
    std::uint64_t room = FILE_SIZE - HEADER_SIZE - string_bytes;
    // Records of size 0 all sit at the first record; the reader allows one a file byte.
    auto records =
        static_cast<std::uint32_t>(record_size == 0 ? FILE_SIZE - HEADER_SIZE : room / record_size);
    out[0] = 'W';
    out[1] = 'D';
    out[2] = 'B';
    out[3] = 'C';
    put_u32(out, 4, records);
    put_u32(out, 8, fields);
    put_u32(out, 12, record_size);
    put_u32(out, 16, static_cast<std::uint32_t>(string_bytes));
    std::uint64_t cells_end = HEADER_SIZE + std::uint64_t{records} * record_size;
    for (std::uint64_t at = HEADER_SIZE; at + 4 <= cells_end; at += 4) {
        put_u32(out, at, static_cast<std::uint32_t>(at * 2654435761u));
    }
    for (std::uint64_t at = cells_end; at < FILE_SIZE; ++at) {
        out[at] = (at - cells_end) % 12 == 11 ? 0 : static_cast<std::uint8_t>('a' + at % 26);
    }
    return out;
}

// Bytes the heap hands out right now, small blocks and mapped ones together.
std::uint64_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void read_table(benchmark::State& state, const Bytes& file) {
    std::uint64_t held = 0;
    for (auto _ : state) {
        std::uint64_t before = heap_in_use();
        auto table = dbc::read_dbc("bench", file);
        held = heap_in_use() - before;
        if (!table) {
            state.SkipWithError(table.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(table->rows.size());
    }
    state.counters["bytes_per_file_byte"] = static_cast<double>(held) / static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ReadDbc_EmptyRecords(benchmark::State& state) {
    static const Bytes file = make_table(0, 0, 0);
    read_table(state, file);
}
BENCHMARK(BM_ReadDbc_EmptyRecords)->Unit(benchmark::kMillisecond);

void BM_ReadDbc_OneField(benchmark::State& state) {
    static const Bytes file = make_table(1, 4, 0);
    read_table(state, file);
}
BENCHMARK(BM_ReadDbc_OneField)->Unit(benchmark::kMillisecond);

void BM_ReadDbc_BandRows(benchmark::State& state) {
    static const Bytes file = make_table(34, 136, 1u << 20);
    read_table(state, file);
}
BENCHMARK(BM_ReadDbc_BandRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
