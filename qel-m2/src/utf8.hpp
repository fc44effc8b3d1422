// Lossy UTF-8 decoding: every invalid sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qel_m2 {

// Valid sequences are kept; each maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace qel_m2
