// The array reader family: locators, element arrays, raw bytes, byte strings and the
// key lists of animated tracks. Every count taken from the file is checked against the
// bytes between its offset and the end of the data before anything is reserved.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fields.hpp"
#include "qel_m2/cursor.hpp"
#include "qel_m2/error.hpp"
#include "qel_m2/records.hpp"

namespace qel_m2 {

// True when count elements of element_size bytes lie between offset and the end of
// data of the given length. Computed in 64 bits, so no product or sum can wrap.
inline bool array_fits(std::uint64_t data_size, std::uint64_t offset, std::uint64_t count,
                       std::uint64_t element_size) {
    return offset <= data_size && count * element_size <= data_size - offset;
}

// One step of a chain of reads: runs `read` only while every earlier step succeeded and
// stores its value in `into`, so the chain reports its first failure.
template <class T, class Read>
void read_step(Result<void>& status, T& into, Read&& read) {
    if (!status)
        return;
    auto value = std::forward<Read>(read)();
    if (!value) {
        status = tl::unexpected(std::move(value.error()));
        return;
    }
    into = std::move(*value);
}

Result<M2Array> read_m2_array_header(Cursor& cursor);
Result<Vec3> read_m2_vec3(Cursor& cursor);
Result<Vec2> read_m2_vec2(Cursor& cursor);

// Reads `array.count` elements with read_one, back to back from the array's offset.
// min_size is the smallest size one element can take in the file; the position is
// left after the last element.
template <class T, class ReadOne>
Result<std::vector<T>> read_m2_array(Cursor& cursor, M2Array array, std::uint64_t min_size,
                                     ReadOne&& read_one) {
    std::vector<T> out;
    if (array.count == 0)
        return out;
    if (!array_fits(cursor.data().size(), array.offset, array.count, min_size)) {
        cursor.seek(cursor.data().size());
        return tl::unexpected(eof_error());
    }
    cursor.seek(array.offset);
    out.reserve(array.count);
    for (std::uint32_t i = 0; i < array.count; ++i) {
        auto element = read_one(cursor);
        if (!element)
            return tl::unexpected(std::move(element.error()));
        out.push_back(std::move(*element));
    }
    return out;
}

// An array of plain little-endian values (u8, u16, u32).
template <class T>
Result<std::vector<T>> read_m2_values(Cursor& cursor, M2Array array) {
    return read_m2_array<T>(cursor, array, sizeof(T), [](Cursor& c) -> Result<T> {
        auto bytes = c.read_exact(sizeof(T));
        if (!bytes)
            return tl::unexpected(std::move(bytes.error()));
        if constexpr (sizeof(T) == 1) {
            return static_cast<T>((*bytes)[0]);
        } else if constexpr (sizeof(T) == 2) {
            return Fields(*bytes).u16();
        } else {
            return Fields(*bytes).u32();
        }
    });
}

// count × element_size raw bytes at the array's offset, in one read.
Result<std::vector<std::uint8_t>> read_m2_bytes(Cursor& cursor, M2Array array, std::uint64_t element_size);

// An M2Array at the position, then its bytes up to the first NUL; the position ends
// just after the 8-byte locator.
Result<std::pair<std::vector<std::uint8_t>, M2Array>> read_m2_string(Cursor& cursor);

// What one parse may still copy out of the file as animation keys, typed or raw. Tracks
// may point at the same key bytes, so each one passing the bounds check does not bound
// their sum: a small damaged file could otherwise ask for gigabytes. A sound file's keys
// are distinct bytes of the file, so a few times its size is ample.
class KeyBudget {
public:
    explicit KeyBudget(std::uint64_t file_size);

    // Checks that the array lies in the data (end of data otherwise, like any array), then
    // takes its bytes, or fails without taking any.
    Result<void> take(std::uint64_t data_size, M2Array array, std::uint64_t element_size);

private:
    std::uint64_t total_;
    std::uint64_t left_;
};

// The keys a `values` locator points at, decoded from the file bytes and charged to the
// budget; the cursor does not move. Key types: float, Vec2, Vec3, u16.
template <class K>
Result<std::vector<K>> read_track_keys(std::span<const std::uint8_t> data, M2Array values, KeyBudget& budget);

}  // namespace qel_m2
