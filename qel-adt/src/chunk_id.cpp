// Text and debug forms of a chunk id.
#include <array>

#include <fmt/format.h>

#include "chunks/strings.hpp"
#include "qel_adt/error.hpp"

namespace qel_adt {

std::string ChunkId::to_string() const {
    const std::array<std::uint8_t, 4> name{self_0[3], self_0[2], self_0[1], self_0[0]};
    return decode_utf8_lossy(name);
}

std::string ChunkId::debug_string() const {
    return fmt::format("ChunkId([{}, {}, {}, {}])", self_0[0], self_0[1], self_0[2], self_0[3]);
}

}  // namespace qel_adt
