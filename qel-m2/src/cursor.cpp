// The read cursor: exact little-endian reads over bytes held in memory.
#include "qel_m2/cursor.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace qel_m2 {
namespace {

// T must be trivially copyable. Copying the bytes avoids a misaligned access, since values may
// start at any offset.
template <class T>
T load_le(const std::uint8_t* bytes) {
    static_assert(std::endian::native == std::endian::little, "the reader assumes a little-endian host");
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

M2Error invalid_seek() {
    return M2Error(M2Error::Io{
        IoError{IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"}});
}

}  // namespace

Result<std::span<const std::uint8_t>> Cursor::read_exact(std::uint64_t n) {
    // Comparing with what remains avoids the overflow that position_ + n could have. A failed read
    // moves to the end, so the cursor does not stay at the item it could not read.
    if (n > remaining()) {
        position_ = data_.size();
        return tl::unexpected(eof_error());
    }
    // Reading nothing never fails, also past the end, where the span may not be cut.
    if (n == 0)
        return std::span<const std::uint8_t>{};
    // A view into the data, not a copy, so it is valid only as long as those bytes are.
    auto bytes = data_.subspan(position_, n);
    position_ += n;
    return bytes;
}

// The lambda runs only when the read succeeded, so b[0] exists.
Result<std::uint8_t> Cursor::read_u8() {
    return read_exact(1).map([](auto b) { return b[0]; });
}

Result<std::uint16_t> Cursor::read_u16() {
    return read_exact(2).map([](auto b) { return load_le<std::uint16_t>(b.data()); });
}

Result<std::uint32_t> Cursor::read_u32() {
    return read_exact(4).map([](auto b) { return load_le<std::uint32_t>(b.data()); });
}

Result<float> Cursor::read_f32() {
    return read_exact(4).map([](auto b) { return load_le<float>(b.data()); });
}

Result<std::uint64_t> Cursor::seek_from(std::uint64_t base, std::int64_t delta) {
    if (delta < 0) {
        // Negating in unsigned arithmetic also works for the smallest int64, whose positive value
        // does not fit the signed type; a delta of -3 gives 3.
        const auto back = std::uint64_t{0} - static_cast<std::uint64_t>(delta);
        if (back > base)
            return tl::unexpected(invalid_seek());
        position_ = base - back;
    } else {
        const auto forward = static_cast<std::uint64_t>(delta);
        if (forward > std::numeric_limits<std::uint64_t>::max() - base) {
            return tl::unexpected(invalid_seek());
        }
        // Positions past the end are accepted; only a later read of one or more bytes fails there.
        position_ = base + forward;
    }
    return position_;
}

Result<std::uint64_t> Cursor::seek_relative(std::int64_t delta) { return seek_from(position_, delta); }

// A delta of -4 over 10 bytes gives position 6.
Result<std::uint64_t> Cursor::seek_from_end(std::int64_t delta) { return seek_from(data_.size(), delta); }

}  // namespace qel_m2
