/*
 * Turns a level's offset and size into a view of the file's bytes, refusing ranges that leave the
 * file.
 */
#include "parser/bounds.hpp"

#include "log.hpp"

namespace qel_blp::parser {

namespace {

// Created on first use and then kept for the life of the program.
spdlog::logger& bounds_log() {
    static const auto logger = detail::make_logger("qel_blp::parser::bounds");
    return *logger;
}

}  // namespace

tl::expected<ByteView, BlpParseError> check_mipmap_bounds(ByteView file, std::uint64_t file_length,
                                                          std::uint32_t offset, std::uint32_t size,
                                                          std::uint32_t level) {
    return check_mipmap_bounds(file, file_length, offset, size, level, bounds_log());
}

tl::expected<ByteView, BlpParseError> check_mipmap_bounds(ByteView file, std::uint64_t file_length,
                                                          std::uint32_t offset, std::uint32_t size,
                                                          std::uint32_t level, spdlog::logger& log) {
    // An offset equal to the length is refused even for size 0. The error carries size 0 here,
    // which tells a bad offset from a range that runs too long.
    if (offset >= file_length) {
        log.error("Offset of mipmap {} is out of bounds! {} >= {}", level, offset, file_length);
        return tl::unexpected(BlpParseError{BlpParseError::OutOfBounds{offset, 0}});
    }
    std::uint64_t end = std::uint64_t{offset} + size;  // cannot overflow in 64 bits
    // The end is exclusive: in a 100-byte file, offset 90 with size 10 passes and size 11 fails.
    if (end > file_length) {
        log.error("Offset+size of mipmap {} is out of bounds! {} > {}", level, end, file_length);
        return tl::unexpected(BlpParseError{BlpParseError::OutOfBounds{offset, size}});
    }
    // The caller's length never exceeds the slice it hands in; guard anyway.
    if (end > file.size()) {
        return tl::unexpected(BlpParseError{BlpParseError::OutOfBounds{offset, size}});
    }
    // The view borrows from the file, so callers copy what must outlive it.
    return file.subspan(offset, size);
}

}  // namespace qel_blp::parser
