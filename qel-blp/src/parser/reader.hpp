// Bounds-checked little-endian reads over an in-memory byte slice. A read past the end
// fails with UnexpectedEof and leaves the position unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <qel_blp/blp.hpp>

namespace qel_blp::parser {

inline BlpParseError unexpected_eof() { return BlpParseError{BlpParseError::UnexpectedEof{}}; }

// For `.map_error(context("label"))`: wraps a failure in the name of the part being read.
inline auto context(std::string label) {
    return [label = std::move(label)](BlpParseError error) { return std::move(error).with_context(label); };
}

class Reader {
public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}

    tl::expected<std::uint8_t, BlpParseError> u8();
    tl::expected<std::uint32_t, BlpParseError> u32();
    // The next `count` bytes, without copying.
    tl::expected<ByteView, BlpParseError> take(std::uint64_t count);

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

private:
    ByteView bytes_;
    std::size_t position_ = 0;
};

// Little-endian u32 at `offset`; the caller has checked that 4 bytes are there.
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace qel_blp::parser
