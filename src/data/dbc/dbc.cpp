// DBC table reader. Layout (little-endian): "WDBC", record count, field count, record
// size, string block size (never read), then the records, then the string block up to
// the end of the file. Cell c of record r is the u32 at 20 + r * record size + 4 * c;
// record sizes smaller than four bytes a field make neighbouring rows share bytes.
#include "data/dbc/dbc.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace dbc {
namespace {

constexpr std::uint64_t HEADER_SIZE = 20;
constexpr std::string_view SHORT = "short DBC";

// Little-endian u32 at `offset`, or none when its four bytes are not all in the file.
std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return std::nullopt;
    }
    const std::uint8_t* p = bytes.data() + offset;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

struct Header {
    std::uint64_t record_count;
    std::uint64_t field_count;
    std::uint64_t record_size;
};

// Whether the file holds everything the header announces: the records end inside the
// file, the last cell of the last row does too (so every cell does), and the decoded
// rows are no larger than the file itself. The last rule keeps a record size of 0, or
// a tiny record size under many fields, from turning a small file into gigabytes of
// rows; a real table never decodes to more cells than it has bytes.
bool rows_fit(const Header& h, std::uint64_t length) {
    // The counts are below 2^32, so this product cannot overflow 64 bits ...
    if (HEADER_SIZE + h.record_count * h.record_size > length) {
        return false;
    }
    if (h.record_count == 0) {
        return true;
    }
    // ... and once the records fit, neither can this sum.
    std::uint64_t last_cell_end = HEADER_SIZE + (h.record_count - 1) * h.record_size + 4 * h.field_count;
    if (last_cell_end > length) {
        return false;
    }
    return h.record_count <= length / std::max<std::uint64_t>(4 * h.field_count, 1);
}

}  // namespace

tl::expected<Dbc, assets::Error> read_dbc(std::string_view name, std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t MAGIC[] = {'W', 'D', 'B', 'C'};
    if (bytes.size() < 4 || !std::equal(MAGIC, MAGIC + 4, bytes.begin())) {
        return tl::unexpected(fmt::format("{}: not a WDBC file", name));
    }
    auto record_count = read_u32(bytes, 4);
    auto field_count = read_u32(bytes, 8);
    auto record_size = read_u32(bytes, 12);
    if (!record_count || !field_count || !record_size) {
        return tl::unexpected(std::string(SHORT));
    }
    Header header{*record_count, *field_count, *record_size};
    if (!rows_fit(header, bytes.size())) {
        return tl::unexpected(std::string(SHORT));
    }

    Dbc table;
    // The counts were checked against the file's length above, so this stays bounded by it.
    table.rows.reserve(header.record_count);
    for (std::uint64_t r = 0; r < header.record_count; ++r) {
        std::vector<std::uint32_t> row;
        row.reserve(header.field_count);
        for (std::uint64_t c = 0; c < header.field_count; ++c) {
            auto cell = read_u32(bytes, HEADER_SIZE + r * header.record_size + 4 * c);
            if (!cell) {
                return tl::unexpected(std::string(SHORT));
            }
            row.push_back(*cell);
        }
        table.rows.push_back(std::move(row));
    }
    std::uint64_t strings_start = HEADER_SIZE + header.record_count * header.record_size;
    table.strings.assign(bytes.begin() + static_cast<std::ptrdiff_t>(strings_start), bytes.end());
    return table;
}

tl::expected<Dbc, assets::Error> load_dbc(std::string_view name) {
    auto bytes = assets::fetch_asset(fmt::format("dbfilesclient/{}.dbc", name));
    if (!bytes) {
        return tl::unexpected(std::move(bytes.error()));
    }
    return read_dbc(name, *bytes);
}

std::string string_at(const Dbc& table, std::uint32_t offset) {
    if (offset >= table.strings.size()) {
        return {};
    }
    auto begin = table.strings.begin() + offset;
    auto end = std::find(begin, table.strings.end(), std::uint8_t{0});
    std::string text(begin, end);
    return text::is_utf8(text) ? text : std::string();
}

}  // namespace dbc
