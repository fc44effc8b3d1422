// The array reader family (see array_reader.hpp).
#include "array_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qel_m2 {
namespace {

// The key budget: this many times the file's size, plus some slack for tiny files.
constexpr std::uint64_t KEY_BUDGET_FILE_MULTIPLE = 8;
// Added whatever the file's size, so the limit is never zero: a 1000-byte file may copy 8 × 1000 +
// 1048576 = 1056576 bytes of keys.
constexpr std::uint64_t KEY_BUDGET_SLACK = 1 << 20;

}  // namespace

Result<M2Array> read_m2_array_header(Cursor& cursor) {
    return cursor.read_exact(8).map([](auto b) { return Fields(b).array(); });
}

Result<Vec3> read_m2_vec3(Cursor& cursor) {
    return cursor.read_exact(12).map([](auto b) { return Fields(b).vec3(); });
}

Result<Vec2> read_m2_vec2(Cursor& cursor) {
    return cursor.read_exact(8).map([](auto b) { return Fields(b).vec2(); });
}

// An empty array returns before the bounds check, so its offset may be anything and the cursor
// stays put. Otherwise the cursor ends after the bytes, or at the end of the data when they do not
// fit.
Result<std::vector<std::uint8_t>> read_m2_bytes(Cursor& cursor, M2Array array, std::uint64_t element_size) {
    if (array.count == 0)
        return std::vector<std::uint8_t>{};
    if (!array_fits(cursor.data().size(), array.offset, array.count, element_size)) {
        cursor.seek(cursor.data().size());
        return tl::unexpected(eof_error());
    }
    cursor.seek(array.offset);
    auto bytes = cursor.read_exact(array.count * element_size);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Reads the locator, jumps to the text and comes back. With count 5 and bytes a, b, c, 0, 0 the
// text is the three letters while the returned locator still says 5; without a NUL all count bytes
// are text. The cursor is put back only on success.
Result<std::pair<std::vector<std::uint8_t>, M2Array>> read_m2_string(Cursor& cursor) {
    auto array = read_m2_array_header(cursor);
    if (!array)
        return tl::unexpected(std::move(array.error()));
    const auto back = cursor.position();
    cursor.seek(array->offset);
    auto bytes = cursor.read_exact(array->count);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    const auto nul = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    std::vector<std::uint8_t> text(bytes->begin(), nul);
    cursor.seek(back);
    return std::pair{std::move(text), *array};
}

namespace {

template <class K>
K decode_key(Fields& f) {
    if constexpr (std::is_same_v<K, float>) {
        return f.f32();
    } else if constexpr (std::is_same_v<K, Vec2>) {
        return f.vec2();
    } else if constexpr (std::is_same_v<K, Vec3>) {
        return f.vec3();
    } else {
        // Stops an unsupported key type at compile time instead of letting it be decoded as u16.
        static_assert(std::is_same_v<K, std::uint16_t>);
        return f.u16();
    }
}

}  // namespace

// left_ is initialised from total_, so total_ must stay declared first in the class. total_ then
// stays fixed for the error message.
KeyBudget::KeyBudget(std::uint64_t file_size)
    : total_(file_size * KEY_BUDGET_FILE_MULTIPLE + KEY_BUDGET_SLACK), left_(total_) {}

Result<void> KeyBudget::take(std::uint64_t data_size, M2Array array, std::uint64_t element_size) {
    if (!array_fits(data_size, array.offset, array.count, element_size)) {
        return tl::unexpected(eof_error());
    }
    const std::uint64_t need = array.count * element_size;
    // Compared before the subtraction, since left_ is unsigned and would wrap to a huge allowance.
    if (need > left_) {
        return tl::unexpected(parse_error(
            fmt::format("Animation keys need more than {} bytes; tracks share key data", total_)));
    }
    left_ -= need;
    return {};
}

template <class K>
Result<std::vector<K>> read_track_keys(std::span<const std::uint8_t> data, M2Array values,
                                       KeyBudget& budget) {
    std::vector<K> keys;
    if (values.count == 0)
        return keys;
    // Charged before the reserve, so a refused track allocates nothing. sizeof(K) is also the
    // element size in the file, so Vec2 and Vec3 must stay exactly 8 and 12 bytes.
    if (auto taken = budget.take(data.size(), values, sizeof(K)); !taken) {
        return tl::unexpected(std::move(taken.error()));
    }
    Fields f(data.subspan(values.offset, std::size_t{values.count} * sizeof(K)));
    keys.reserve(values.count);
    for (std::uint32_t i = 0; i < values.count; ++i)
        keys.push_back(decode_key<K>(f));
    return keys;
}

// The template body lives in this source file, so other sources can link only these four key
// types; a new one needs a branch in decode_key and a line here.
template Result<std::vector<float>> read_track_keys<float>(std::span<const std::uint8_t>, M2Array,
                                                           KeyBudget&);
template Result<std::vector<Vec2>> read_track_keys<Vec2>(std::span<const std::uint8_t>, M2Array, KeyBudget&);
template Result<std::vector<Vec3>> read_track_keys<Vec3>(std::span<const std::uint8_t>, M2Array, KeyBudget&);
template Result<std::vector<std::uint16_t>> read_track_keys<std::uint16_t>(std::span<const std::uint8_t>,
                                                                           M2Array, KeyBudget&);

}  // namespace qel_m2
