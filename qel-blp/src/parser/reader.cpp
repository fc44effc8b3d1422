/*
 * Implements the reads as a check against the remaining bytes followed by a move of the shared
 * position, so successive calls walk through the data in order.
 */
#include "parser/reader.hpp"

namespace qel_blp::parser {

tl::expected<std::uint8_t, BlpParseError> Reader::u8() {
    if (remaining() < 1) {
        return tl::unexpected(unexpected_eof());
    }
    return bytes_[position_++];
}

tl::expected<std::uint32_t, BlpParseError> Reader::u32() {
    if (remaining() < 4) {
        return tl::unexpected(unexpected_eof());
    }
    std::uint32_t value = load_u32(bytes_.data() + position_);
    position_ += 4;
    return value;
}

// The count is compared in 64 bits before it is narrowed, so the cast cannot lose anything. The
// returned view points into the reader's bytes and is valid only as long as they are.
tl::expected<ByteView, BlpParseError> Reader::take(std::uint64_t count) {
    if (count > remaining()) {
        return tl::unexpected(unexpected_eof());
    }
    ByteView slice = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return slice;
}

}  // namespace qel_blp::parser
