// DBC table reader: the game client's database tables as rows of raw 32-bit cells and
// a string block. No column is interpreted here; each user knows what its columns mean
// and converts cells itself (unsigned, signed, float bits or string offsets).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data/assets/assets.hpp"

namespace dbc {

// One loaded table.
struct Dbc {
    std::vector<std::vector<std::uint32_t>> rows;  // per record, in file order: field-count cells
    std::vector<std::uint8_t> strings;  // every byte after the records
};

// Fetches "dbfilesclient/{name}.dbc" and reads it. `name` is the table's lower-case name
// without folder or extension ("light", "areatable"). A fetch error passes through
// unchanged. Blocking; call it on a loader thread.
tl::expected<Dbc, assets::Error> load_dbc(std::string_view name);

// Reads a table's bytes; `name` only labels the "not a WDBC file" error. Never returns
// part of a table, and never allocates more than the bytes can hold.
tl::expected<Dbc, assets::Error> read_dbc(std::string_view name, std::span<const std::uint8_t> bytes);

// The text of a string cell: from `offset` in the string block up to the first NUL or
// the end of the block. An offset outside the block, or text that is not UTF-8, is "".
std::string string_at(const Dbc& table, std::uint32_t offset);

}  // namespace dbc
