// DBC table reader: the game client's database tables as rows of raw 32-bit cells and
// a string block. No column is interpreted here; each user knows what its columns mean
// and converts cells itself (unsigned, signed, float bits or string offsets).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data/assets/assets.hpp"

namespace dbc {

// One record's cells in column order; valid while the table it came from lives.
using Row = std::span<const std::uint32_t>;

// A table's records. Every cell sits in one array, record after record, so a table takes
// about the bytes of its file, however many records it has; rows are looked up and
// iterated like a list of rows.
class Rows {
public:
    class Iterator;
    using iterator = Iterator;
    using const_iterator = Iterator;
    using value_type = Row;

    Rows() = default;
    // `count` records of `width` cells each; `cells` holds count × width of them.
    Rows(std::vector<std::uint32_t> cells, std::size_t count, std::size_t width);
    // Rows built in memory, all as long as the first, as a table's rows are; a row of
    // another length is a bug of the caller and panics.
    Rows(const std::vector<std::vector<std::uint32_t>>& rows);
    Rows(std::initializer_list<std::vector<std::uint32_t>> rows);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Row operator[](std::size_t index) const;
    Iterator begin() const;
    Iterator end() const;

    // Equal when they hold the same rows with the same cells.
    friend bool operator==(const Rows& a, const Rows& b);

private:
    std::vector<std::uint32_t> cells_;  // count_ × width_, record after record
    std::size_t count_ = 0;
    std::size_t width_ = 0;  // the cells of every row
};

// Walks the rows in order; a row is handed out by value, as a view into the table.
class Rows::Iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using reference = Row;

    Iterator() = default;
    Iterator(const Rows* rows, std::size_t index) : rows_(rows), index_(index) {}

    Row operator*() const { return (*rows_)[index_]; }
    Row operator[](difference_type n) const { return (*rows_)[index_ + static_cast<std::size_t>(n)]; }
    Iterator& operator++() {
        ++index_;
        return *this;
    }
    Iterator operator++(int) {
        Iterator old = *this;
        ++index_;
        return old;
    }
    Iterator& operator--() {
        --index_;
        return *this;
    }
    Iterator operator--(int) {
        Iterator old = *this;
        --index_;
        return old;
    }
    Iterator& operator+=(difference_type n) {
        index_ += static_cast<std::size_t>(n);
        return *this;
    }
    Iterator& operator-=(difference_type n) {
        index_ -= static_cast<std::size_t>(n);
        return *this;
    }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

private:
    const Rows* rows_ = nullptr;
    std::size_t index_ = 0;
};

inline Rows::Iterator Rows::begin() const { return Iterator(this, 0); }
inline Rows::Iterator Rows::end() const { return Iterator(this, count_); }

// One loaded table.
struct Dbc {
    Rows rows;  // per record, in file order: field-count cells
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
