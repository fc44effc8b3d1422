// Fuzz target for the table reader, and for the light lookups that read its cells. Any
// input must give a table or an error; a table's rows all have the header's cells, and
// neither its cells nor its strings take more bytes than the file has (rows may share
// bytes, so together they may).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "data/dbc.hpp"
#include "sound/ambience/ambience.hpp"
#include "world/lighting/lighting.hpp"

namespace {

// Strings read per input: every cell could be an offset, and each read runs to a NUL.
constexpr std::size_t MAX_STRING_READS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = dbc::read_dbc("fuzz", std::span<const std::uint8_t>(data, size));
    if (!table) {
        return 0;
    }
    std::size_t cells = 0;
    std::size_t width = table->rows.empty() ? 0 : table->rows[0].size();
    std::size_t reads = 0;
    for (dbc::Row row : table->rows) {
        if (row.size() != width) {
            std::abort();  // rows of one file differ in length
        }
        cells += row.size();
        for (std::size_t c = 0; c < row.size() && reads < MAX_STRING_READS; ++c, ++reads) {
            (void)dbc::string_at(*table, row[c]);
        }
    }
    if (cells * 4 > size || table->strings.size() > size) {
        std::abort();  // the cells or the strings take more than the file
    }
    (void)lighting::pick_light_params(*table);
    (void)lighting::sky_from_bands(1, *table, *table);
    (void)ambience::build_ambience_tables(*table, *table, *table);
    return 0;
}
