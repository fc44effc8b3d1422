// A JPEG level's stream: the shared header's first h bytes followed by the level's body.
#pragma once

#include <optional>

#include <qel_blp/blp.hpp>

namespace qel_blp::types {

// A new byte list, or nothing when `level` is not stored.
std::optional<Bytes> jpeg_mipmap_bytes(const JpegContent& content, std::uint32_t level);

}  // namespace qel_blp::types
