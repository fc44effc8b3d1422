// Parsing speed of the M2 reader on a character-sized legacy model (4000 vertices,
// 100 bones with keyed tracks, 50 sequences, one embedded view), next to a plain copy
// of the same bytes. Both report bytes per second; their ratio is the reader's cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qel_m2/model.hpp"

namespace {

constexpr std::uint32_t VERSION = 256;
// The view stores vertex numbers in 16 bits, so this must not pass 65,536 or the casts in
// make_fixture would wrap.
constexpr std::uint32_t VERTICES = 4000;
constexpr std::uint32_t BONES = 100;
constexpr std::uint32_t SEQUENCES = 50;
constexpr std::uint32_t KEYS_PER_TRACK = 20;
constexpr std::uint32_t HEADER_SIZE = 324;  // versions 256..263 without optional arrays

// Grows the file by appending raw values without padding, so a record's size is the sum of its
// puts. Values go out in the host's byte order, which matches the file's on a little-endian
// machine.
class Writer {
public:
    template <class T>
    void put(T v) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), b, b + sizeof(T));
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Overwrites eight bytes already written, count then offset. It neither grows the buffer nor
    // checks it, so at + 8 must lie within bytes; make_fixture therefore zeroes the whole header
    // first and fills it in as offsets become known.
    void put_array_at(std::size_t at, std::uint32_t count, std::uint32_t offset) {
        std::memcpy(bytes.data() + at, &count, 4);
        std::memcpy(bytes.data() + at + 4, &offset, 4);
    }
    std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }
    std::vector<std::uint8_t> bytes;
};

// Header fields of layout A (versions 256..263) that the fixture fills.
constexpr std::size_t AT_SEQUENCES = 0x1C;
constexpr std::size_t AT_BONES = 0x34;
constexpr std::size_t AT_VERTICES = 0x44;
constexpr std::size_t AT_VIEWS = 0x4C;
constexpr std::size_t AT_TEXTURES = 0x5C;
constexpr std::size_t AT_BONE_LOOKUP = 0x8C;

// Appends one 28-byte track: 2 + 2 bytes and six 32-bit words. The keys are only pointed at, so
// both offsets must come from an earlier here() and both arrays must hold count entries.
void track(Writer& w, std::uint32_t timestamps, std::uint32_t values, std::uint32_t count) {
    w.put<std::uint16_t>(1);
    w.put<std::uint16_t>(0xFFFF);
    w.put<std::uint32_t>(0);  // ranges
    w.put<std::uint32_t>(0);
    w.put<std::uint32_t>(count);
    w.put<std::uint32_t>(timestamps);
    w.put<std::uint32_t>(count);
    w.put<std::uint32_t>(values);
}

// Lays data out before whatever points to it: keys before bones, the file name before the texture
// record, both index lists before the view. The result is 239,296 bytes, of which the 4000
// vertices of 48 bytes take 192,000.
std::vector<std::uint8_t> make_fixture() {
    Writer w;
    w.put<std::uint32_t>(0x3032444D);  // "MD20"
    w.put<std::uint32_t>(VERSION);
    w.zeros(HEADER_SIZE - 8);

    const auto sequences = w.here();
    for (std::uint32_t i = 0; i < SEQUENCES; ++i) {
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i));
        w.put<std::uint16_t>(0);
        w.put<std::uint32_t>(i * 1000);
        w.put<std::uint32_t>(i * 1000 + 900);
        w.zeros(56);
    }
    w.put_array_at(AT_SEQUENCES, SEQUENCES, sequences);

    const auto timestamps = w.here();
    for (std::uint32_t k = 0; k < KEYS_PER_TRACK; ++k)
        w.put<std::uint32_t>(k * 33);
    const auto vector_keys = w.here();
    for (std::uint32_t k = 0; k < KEYS_PER_TRACK * 3; ++k)
        w.put<float>(0.5f);
    const auto rotation_keys = w.here();
    for (std::uint32_t k = 0; k < KEYS_PER_TRACK * 4; ++k)
        w.put<std::int16_t>(100);

    // All bones point at the same three key arrays, so the file stays small while it still
    // describes 300 tracks of 20 keys. A record is 12 + 3 x 28 + 12 = 108 bytes.
    const auto bones = w.here();
    for (std::uint32_t i = 0; i < BONES; ++i) {
        w.put<std::int32_t>(-1);
        w.put<std::uint32_t>(0);
        // Bone 0 gets -1 and each later bone the one before it: a single chain, 100 bones deep.
        w.put<std::int16_t>(static_cast<std::int16_t>(i) - 1);
        w.put<std::uint16_t>(0);
        track(w, timestamps, vector_keys, KEYS_PER_TRACK);
        track(w, timestamps, rotation_keys, KEYS_PER_TRACK);
        track(w, timestamps, vector_keys, KEYS_PER_TRACK);
        w.zeros(12);
    }
    w.put_array_at(AT_BONES, BONES, bones);

    const auto vertices = w.here();
    for (std::uint32_t i = 0; i < VERTICES; ++i) {
        w.put<float>(static_cast<float>(i));
        w.put<float>(1.0f);
        w.put<float>(2.0f);
        w.put<std::uint32_t>(0x000000FF);
        // Fills four byte-sized fields at once: vertex 250 gives 50, stored as 50, 0, 0, 0. BONES
        // must not exceed 256, or the number would spill into the second byte.
        w.put<std::uint32_t>(i % BONES);
        w.put<float>(0.0f);
        w.put<float>(0.0f);
        w.put<float>(1.0f);
        w.zeros(16);
    }
    w.put_array_at(AT_VERTICES, VERTICES, vertices);

    const auto filename = w.here();
    const char name[] = "character\\human\\male\\humanmaleskin00_00.blp";
    // The loop covers the array's closing zero too, in step with the 44 that sizeof(name) gives
    // below.
    for (char c : name)
        w.put(c);
    const auto textures = w.here();
    w.put<std::uint32_t>(1);
    w.put<std::uint32_t>(0);
    w.put<std::uint32_t>(sizeof(name));
    w.put<std::uint32_t>(filename);
    w.put_array_at(AT_TEXTURES, 1, textures);

    const auto bone_lookup = w.here();
    for (std::uint32_t i = 0; i < BONES; ++i)
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i));
    w.put_array_at(AT_BONE_LOOKUP, BONES, bone_lookup);

    const auto indices = w.here();
    for (std::uint32_t i = 0; i < VERTICES; ++i)
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i));
    const auto triangles = w.here();
    // Triangles (0, 1, 2), (1, 2, 3) up to (3997, 3998, 3999). The view's index count, (4000 - 2)
    // * 3 = 11,994, has to agree with this loop.
    for (std::uint32_t i = 0; i + 2 < VERTICES; ++i) {
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i));
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i + 1));
        w.put<std::uint16_t>(static_cast<std::uint16_t>(i + 2));
    }
    const auto view = w.here();
    w.put<std::uint32_t>(VERTICES);
    w.put<std::uint32_t>(indices);
    w.put<std::uint32_t>((VERTICES - 2) * 3);
    w.put<std::uint32_t>(triangles);
    w.zeros(28);
    w.put_array_at(AT_VIEWS, 1, view);
    // A member of a local is not moved on return by itself; a plain return would copy the buffer.
    return std::move(w.bytes);
}

// Built on the first call and then shared. Both benchmarks fetch it before their loops, so
// building it is never timed.
const std::vector<std::uint8_t>& fixture() {
    static const std::vector<std::uint8_t> bytes = make_fixture();
    return bytes;
}

void BM_ParseM2(benchmark::State& state) {
    const auto& bytes = fixture();
    for (auto _ : state) {
        // A fresh cursor lets each iteration parse from the start. The result is destroyed within
        // the iteration, so freeing it is timed too, as it is for the copy below.
        qel_m2::Cursor cursor(bytes);
        auto file = qel_m2::parse_m2(cursor);
        if (!file)
            state.SkipWithError(file.error().message().c_str());
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseM2);

void BM_PlainCopy(benchmark::State& state) {
    const auto& bytes = fixture();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(copy.data());
        // With the pointer handed out above, this makes the compiler assume the copied bytes are
        // read; otherwise it could drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainCopy);

}  // namespace

BENCHMARK_MAIN();
