// Locating one stored level inside the file through the header's offset and size tables.
#pragma once

#include <cstdint>

#include <spdlog/logger.h>

#include <qel_blp/blp.hpp>

namespace qel_blp::parser {

// The `size` bytes at `offset`, or OutOfBounds (after an error record) when they do not
// lie inside the file. Records go to the bounds logger unless another one is given.
tl::expected<ByteView, BlpParseError> check_mipmap_bounds(ByteView file, std::uint64_t file_length,
                                                          std::uint32_t offset, std::uint32_t size,
                                                          std::uint32_t level);
tl::expected<ByteView, BlpParseError> check_mipmap_bounds(ByteView file, std::uint64_t file_length,
                                                          std::uint32_t offset, std::uint32_t size,
                                                          std::uint32_t level, spdlog::logger& log);

}  // namespace qel_blp::parser
