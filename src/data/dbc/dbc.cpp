// DBC table reader. Layout (little-endian): "WDBC", record count, field count, record
// size, string block size (never read), then the records, then the string block up to
// the end of the file. Cell c of record r is the u32 at 20 + r * record size + 4 * c;
// record sizes smaller than four bytes a field make neighbouring rows share bytes.
#include "data/dbc/dbc.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/text.hpp"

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

Rows::Rows(std::vector<std::uint32_t> cells, std::size_t count, std::size_t width)
    : cells_(std::move(cells)), count_(count), width_(width) {}

Rows::Rows(const std::vector<std::vector<std::uint32_t>>& rows)
    : count_(rows.size()), width_(rows.empty() ? 0 : rows.front().size()) {
    cells_.reserve(count_ * width_);
    for (const auto& row : rows) {
        if (row.size() != width_) {
            panic::raise(fmt::format("a table's rows differ in length: {} and {} cells", width_, row.size()));
        }
        cells_.insert(cells_.end(), row.begin(), row.end());
    }
}

Rows::Rows(std::initializer_list<std::vector<std::uint32_t>> rows)
    : Rows(std::vector<std::vector<std::uint32_t>>(rows)) {}

Row Rows::operator[](std::size_t index) const { return Row(cells_).subspan(index * width_, width_); }

bool operator==(const Rows& a, const Rows& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!std::ranges::equal(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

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

    // The counts were checked against the file's length above, so the cells take at
    // most the bytes of the file.
    std::vector<std::uint32_t> cells;
    cells.reserve(header.record_count * header.field_count);
    for (std::uint64_t r = 0; r < header.record_count; ++r) {
        for (std::uint64_t c = 0; c < header.field_count; ++c) {
            auto cell = read_u32(bytes, HEADER_SIZE + r * header.record_size + 4 * c);
            if (!cell) {
                return tl::unexpected(std::string(SHORT));
            }
            cells.push_back(*cell);
        }
    }
    Dbc table;
    table.rows = Rows(std::move(cells), header.record_count, header.field_count);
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
