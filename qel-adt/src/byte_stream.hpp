// The binary stream reader every ADT record is read with: a seekable view over bytes held
// in memory, little-endian reads that check the bytes left before touching them, records
// read field by field with the failed field named in the error, and lists read until the
// data ends.
//
// Reads never allocate more than the stream still holds: a count is compared with the
// bytes left before anything is reserved.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qel_adt/error.hpp"

namespace qel_adt {

// Where in this library a field is read; recorded with each field context.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;

    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

struct FieldContext {
    std::string text;  // "While parsing field 'x' in Record"
    SourceLocation where;
};

// An error of the stream reader: what went wrong, where in the stream, and the fields
// that were being read, innermost first.
class StreamError {
public:
    enum class Kind { Io, Assertion, Custom };

    static StreamError io(std::uint64_t position, IoError error);
    // Fewer than `wanted` bytes are left at `position`.
    static StreamError eof(std::uint64_t position, std::uint64_t wanted, std::uint64_t left);
    static StreamError assertion(std::uint64_t position, std::string message);
    static StreamError custom(std::uint64_t position, std::string message);

    Kind kind() const { return kind_; }
    std::uint64_t position() const { return position_; }
    const IoError& io_error() const { return io_; }
    const std::string& message() const { return message_; }
    const std::vector<FieldContext>& contexts() const { return contexts_; }
    // True for the end of the data cutting a read short.
    bool is_eof() const { return kind_ == Kind::Io && io_.kind == IoErrorKind::UnexpectedEof; }

    void add_context(std::string text, SourceLocation where);
    // One line: the error with its position, then each field context with its location.
    std::string render() const;

private:
    Kind kind_ = Kind::Custom;
    std::uint64_t position_ = 0;
    IoError io_;
    std::string message_;
    std::vector<FieldContext> contexts_;
};

template <typename T>
using StreamResult = tl::expected<T, StreamError>;

// Any stream error that ends a record read: `ReaderError` holding its rendering.
AdtError reader_error(const StreamError& error);
// A failed raw read or seek: `Io` with the stream's I/O error (other kinds are rendered).
AdtError io_error(const StreamError& error);

template <typename T>
concept Primitive = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// Decodes a little-endian value from the first sizeof(T) bytes at `p`.
template <Primitive T>
T decode_le(const std::uint8_t* p) {
    using U = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    }
    return std::bit_cast<T>(u);
}

class ByteStream {
public:
    explicit ByteStream(std::span<const std::uint8_t> data) noexcept : data_(data) {}

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t length() const noexcept { return data_.size(); }
    std::uint64_t remaining() const noexcept { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    std::span<const std::uint8_t> data() const noexcept { return data_; }

    // Moves to an absolute position. An in-memory stream cannot fail to seek; a position
    // past the end makes the next read fail.
    void seek(std::uint64_t position) noexcept { pos_ = position; }
    // Moves to the end and returns the length.
    std::uint64_t seek_end() noexcept { return pos_ = data_.size(); }

    template <Primitive T>
    StreamResult<T> read() {
        if (remaining() < sizeof(T))
            return tl::unexpected(StreamError::eof(pos_, sizeof(T), remaining()));
        T value = decode_le<T>(data_.data() + pos_);
        pos_ += sizeof(T);
        return value;
    }

    // Exactly `count` bytes as a view into the stream's memory.
    StreamResult<std::span<const std::uint8_t>> read_span(std::uint64_t count);
    // Exactly `count` bytes, copied; nothing is reserved when fewer are left.
    StreamResult<std::vector<std::uint8_t>> read_bytes(std::uint64_t count);

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

// How many bytes one parse may still take out of the file into records that grow with the
// data. In a sound file every map chunk and sub-chunk is read once, so what is taken never
// adds up to more than the file; damaged offsets or sizes that point many map chunks at
// the same bytes would otherwise let a small file ask for gigabytes.
class CopyBudget {
public:
    explicit CopyBudget(std::uint64_t limit) : limit_(limit) {}

    // Charges `bytes`; false (and the refused total is kept) when that passes the limit.
    bool take(std::uint64_t bytes) {
        if (bytes > limit_ - used_) {
            refused_ = used_ + bytes;
            return false;
        }
        used_ += bytes;
        return true;
    }
    std::uint64_t limit() const { return limit_; }
    // The total asked for when the budget last refused, if it did.
    std::optional<std::uint64_t> refused() const { return refused_; }
    // The error for a refused charge.
    AdtError error() const { return AdtError::MemoryLimitExceeded{refused_.value_or(0), limit_}; }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::optional<std::uint64_t> refused_;
};

// The stream's primitive read as a free function, for the list readers.
template <Primitive T>
StreamResult<T> read_le(ByteStream& s) {
    return s.read<T>();
}

template <typename T>
struct IsStdArray : std::false_type {};
template <typename T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

// Reads one record field by field in declared order. After a field fails the rest are
// skipped; `finish` then returns the error with that field's context added and the
// stream put back at the record's start.
class Record {
public:
    Record(ByteStream& stream, const char* type) : s_(stream), type_(type), start_(stream.position()) {}

    bool failed() const { return error_.has_value(); }

    // A primitive, or a fixed array of primitives read in one bounds check.
    template <typename T>
    Record& field(const char* name, T& out, SourceLocation where = SourceLocation::current()) {
        if (failed())
            return *this;
        if constexpr (IsStdArray<T>::value) {
            using E = typename T::value_type;
            static_assert(Primitive<E>);
            constexpr std::size_t bytes = sizeof(E) * std::tuple_size_v<T>;
            auto span = s_.read_span(bytes);
            if (!span)
                return fail(std::move(span.error()), name, where);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = decode_le<E>(span->data() + i * sizeof(E));
        } else {
            auto value = s_.read<T>();
            if (!value)
                return fail(std::move(value.error()), name, where);
            out = *value;
        }
        return *this;
    }

    // A nested record or any value with its own reader `read(ByteStream&) -> StreamResult<T>`.
    template <typename T, typename Reader>
    Record& field_with(const char* name, T& out, Reader&& read,
                       SourceLocation where = SourceLocation::current()) {
        if (failed())
            return *this;
        auto value = read(s_);
        if (!value)
            return fail(std::move(value.error()), name, where);
        out = std::move(*value);
        return *this;
    }

    // A fixed number of items, each read with `read`.
    template <typename Container, typename Reader>
    Record& items(const char* name, Container& out, Reader&& read,
                  SourceLocation where = SourceLocation::current()) {
        if (failed())
            return *this;
        for (auto& item : out) {
            auto value = read(s_);
            if (!value)
                return fail(std::move(value.error()), name, where);
            item = std::move(*value);
        }
        return *this;
    }

    // Items until the data ends. An item cut short by the end is dropped without error;
    // any other failure of an item fails the record.
    template <typename T, typename Reader>
    Record& items_to_end(const char* name, std::vector<T>& out, Reader&& read, std::size_t item_size,
                         SourceLocation where = SourceLocation::current()) {
        if (failed())
            return *this;
        out.reserve(out.size() + s_.remaining() / item_size);
        while (s_.position() < s_.length()) {
            const std::uint64_t item_start = s_.position();
            auto value = read(s_);
            if (!value) {
                if (value.error().is_eof()) {
                    s_.seek(item_start);
                    break;
                }
                return fail(std::move(value.error()), name, where);
            }
            out.push_back(std::move(*value));
        }
        return *this;
    }

    template <typename T>
    StreamResult<T> finish(T value) {
        if (error_)
            return tl::unexpected(std::move(*error_));
        return value;
    }

private:
    Record& fail(StreamError error, const char* field, SourceLocation where);

    ByteStream& s_;
    const char* type_;
    std::uint64_t start_;
    std::optional<StreamError> error_;
};

}  // namespace qel_adt
