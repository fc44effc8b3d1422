// The read cursor every part of the reader reads through: the whole file in memory
// (held, not copied), a 64-bit position, exact little-endian reads.
#pragma once

#include <cstdint>
#include <span>

#include "qel_m2/error.hpp"

namespace qel_m2 {

class Cursor {
public:
    // The bytes must outlive the cursor and everything it returns as spans.
    explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

    // Exactly n bytes at the position, viewed in place. When fewer remain: end-of-data
    // error, and the position moves to the end.
    Result<std::span<const std::uint8_t>> read_exact(std::uint64_t n);
    Result<std::uint8_t> read_u8();
    Result<std::uint16_t> read_u16();
    Result<std::uint32_t> read_u32();
    Result<float> read_f32();

    // Absolute seek; never fails, also past the end (a later read fails there).
    void seek(std::uint64_t position) { position_ = position; }
    // Signed seeks; fail with InvalidInput when the result would be negative or overflow.
    Result<std::uint64_t> seek_relative(std::int64_t delta);
    Result<std::uint64_t> seek_from_end(std::int64_t delta);

    std::uint64_t position() const { return position_; }
    std::span<const std::uint8_t> data() const { return data_; }
    // Bytes from the position to the end; 0 when the position lies past it.
    std::uint64_t remaining() const { return position_ < data_.size() ? data_.size() - position_ : 0; }

private:
    Result<std::uint64_t> seek_from(std::uint64_t base, std::int64_t delta);

    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

}  // namespace qel_m2
