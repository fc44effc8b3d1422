// The BLP header: magic, content kind, per-version flags, size and the mip locator.
#pragma once

#include <cstddef>
#include <string>

#include <qel_blp/blp.hpp>

namespace qel_blp::parser {

// Where the content section begins: right after the header of each version.
std::size_t header_size(BlpVersion version);

// Levels the content parsers consider: 0 up to but excluding this (1 without mip levels).
std::uint32_t considered_levels(const BlpHeader& header);

// The header's debug form, for trace records.
std::string describe(const BlpHeader& header);

}  // namespace qel_blp::parser
