// Decoding of little-endian fields from a block whose length the cursor has already
// checked. Record readers read their whole fixed-size record in one exact read and then
// take its fields from here in file order, so a record can never be half-read.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "qel_m2/records.hpp"

namespace qel_m2 {

class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return load<std::uint8_t>(); }
    std::int8_t i8() { return load<std::int8_t>(); }
    std::uint16_t u16() { return load<std::uint16_t>(); }
    std::int16_t i16() { return load<std::int16_t>(); }
    std::uint32_t u32() { return load<std::uint32_t>(); }
    std::int32_t i32() { return load<std::int32_t>(); }
    float f32() { return load<float>(); }
    Vec2 vec2() { return Vec2{f32(), f32()}; }
    Vec3 vec3() { return Vec3{f32(), f32(), f32()}; }
    M2Array array() { return M2Array{u32(), u32()}; }

    template <std::size_t N>
    std::array<std::uint8_t, N> bytes() {
        return load<std::array<std::uint8_t, N>>();
    }

    template <std::size_t N>
    std::array<float, N> floats() {
        return load<std::array<float, N>>();
    }

    void skip(std::size_t n) {
        assert(n <= bytes_.size() - position_);
        position_ += n;
    }

    std::size_t position() const { return position_; }

private:
    template <class T>
    T load() {
        static_assert(std::endian::native == std::endian::little);
        // The block is sized by the record layout; reading past it is a bug of ours.
        assert(sizeof(T) <= bytes_.size() - position_);
        T value{};
        if (sizeof(T) <= bytes_.size() - position_) {
            std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        }
        position_ += sizeof(T);
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace qel_m2
