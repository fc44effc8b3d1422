// Little-endian byte writing for the demo zone's files. Every file the tool writes is
// built from these few pieces, field by field in the order its format gives; nothing
// copies a struct over bytes, so the files come out the same on every machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

using Bytes = std::vector<std::uint8_t>;

// A growing byte buffer with little-endian writes and chunk framing.
class ByteWriter {
public:
    void u8(std::uint8_t v) { data_.push_back(v); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void bytes(std::span<const std::uint8_t> v) { data_.insert(data_.end(), v.begin(), v.end()); }
    void zeros(std::size_t n) { data_.resize(data_.size() + n, 0); }
    // The characters as they stand (a magic such as "MD20" or "BLP2"), no NUL.
    void text(std::string_view s) {
        for (char c : s)
            u8(static_cast<std::uint8_t>(c));
    }
    // The characters and one terminating NUL.
    void cstring(std::string_view s) {
        text(s);
        u8(0);
    }

    // ADT and WMO chunks store their four-letter id back to front ("MVER" as "REVM").
    void tag(std::string_view id) {
        for (auto it = id.rbegin(); it != id.rend(); ++it)
            u8(static_cast<std::uint8_t>(*it));
    }
    // Writes a chunk's id and a size to be filled in by `end_chunk`; returns where the
    // chunk's header starts.
    std::size_t begin_chunk(std::string_view id) {
        std::size_t at = data_.size();
        tag(id);
        u32(0);
        return at;
    }
    // Sets the size of the chunk begun at `at` to the bytes written since its header.
    void end_chunk(std::size_t at) { put_u32(at + 4, static_cast<std::uint32_t>(data_.size() - at - 8)); }

    void put_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::size_t size() const { return data_.size(); }
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

private:
    Bytes data_;
};

// The bits of a float, for DBC cells that hold floats.
inline std::uint32_t float_cell(float v) { return std::bit_cast<std::uint32_t>(v); }

// A DBC table built row by row: every cell is 32 bits; strings go to the string block,
// which starts with a NUL so that offset 0 is the empty text.
class DbcWriter {
public:
    explicit DbcWriter(std::uint32_t field_count) : fields_(field_count) { strings_.push_back(0); }

    // The offset of `s` in the string block, adding it on first use.
    std::uint32_t add_string(std::string_view s) {
        if (s.empty())
            return 0;
        auto found = offsets_.find(s);
        if (found != offsets_.end())
            return found->second;
        auto at = static_cast<std::uint32_t>(strings_.size());
        strings_.insert(strings_.end(), s.begin(), s.end());
        strings_.push_back(0);
        offsets_.emplace(std::string(s), at);
        return at;
    }

    void add_row(std::vector<std::uint32_t> cells) {
        if (cells.size() != fields_)
            throw std::logic_error("DBC row with the wrong number of cells");
        rows_.push_back(std::move(cells));
    }

    std::size_t row_count() const { return rows_.size(); }

    Bytes build() const {
        ByteWriter w;
        w.text("WDBC");
        w.u32(static_cast<std::uint32_t>(rows_.size()));
        w.u32(fields_);
        w.u32(fields_ * 4);
        w.u32(static_cast<std::uint32_t>(strings_.size()));
        for (const auto& row : rows_)
            for (std::uint32_t cell : row)
                w.u32(cell);
        w.bytes(strings_);
        return w.take();
    }

private:
    std::uint32_t fields_;
    std::vector<std::vector<std::uint32_t>> rows_;
    Bytes strings_;
    std::map<std::string, std::uint32_t, std::less<>> offsets_;
};

// Writes `bytes` to `out`/`relative` (a game-file path with forward slashes), making the
// folders on the way. Throws std::runtime_error when the file cannot be written.
inline void write_file(const std::filesystem::path& out, std::string_view relative, const Bytes& bytes) {
    std::filesystem::path path = out / std::filesystem::path(relative);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        throw std::runtime_error(path.parent_path().string() + ": " + ec.message());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        throw std::runtime_error(path.string() + ": cannot write");
}

}  // namespace demo
