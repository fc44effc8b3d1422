// Errors, bulk reads and record bookkeeping of the binary stream reader.
#include "byte_stream.hpp"

#include <string_view>

#include <fmt/format.h>

namespace qel_adt {

namespace {

// Source paths are shown from the library's own folder on ("src/chunks/mcnk/header.cpp").
std::string_view library_path(const char* file) {
    std::string_view path(file);
    constexpr std::string_view root = "qel-adt/";
    // The last match counts, so "/w/qel-adt/qel-adt/src/api.cpp" becomes "src/api.cpp". A path
    // without the folder is returned whole. Either way the result views the caller's characters
    // and must not outlive them.
    if (auto at = path.rfind(root); at != std::string_view::npos)
        return path.substr(at + root.size());
    return path;
}

}  // namespace

// The text of an Io error lives in io_, and message_ stays empty; the other two kinds do the
// reverse.
StreamError StreamError::io(std::uint64_t position, IoError error) {
    StreamError e;
    e.kind_ = Kind::Io;
    e.position_ = position;
    e.io_ = std::move(error);
    return e;
}

// The UnexpectedEof kind is what is_eof tests, and Record::items_to_end relies on it to tell a
// cut-off last item from a real failure.
StreamError StreamError::eof(std::uint64_t position, std::uint64_t wanted, std::uint64_t left) {
    return io(position,
              IoError{IoErrorKind::UnexpectedEof,
                      fmt::format("unexpected end of data: needed {} bytes, {} left", wanted, left)});
}

StreamError StreamError::assertion(std::uint64_t position, std::string message) {
    StreamError e;
    e.kind_ = Kind::Assertion;
    e.position_ = position;
    e.message_ = std::move(message);
    return e;
}

StreamError StreamError::custom(std::uint64_t position, std::string message) {
    StreamError e;
    e.kind_ = Kind::Custom;
    e.position_ = position;
    e.message_ = std::move(message);
    return e;
}

void StreamError::add_context(std::string text, SourceLocation where) {
    // Appending keeps the innermost field first, since an inner record adds its context before the
    // outer one sees the error.
    contexts_.push_back(FieldContext{std::move(text), where});
}

// An eof error at position 10 that wanted 4 bytes with 2 left starts "unexpected end of data:
// needed 4 bytes, 2 left at position 10", and each context follows after a semicolon.
std::string StreamError::render() const {
    std::string out;
    switch (kind_) {
        case Kind::Io: out = fmt::format("{} at position {}", io_.message, position_); break;
        case Kind::Assertion:
            out = fmt::format("assertion failed at position {}: {}", position_, message_);
            break;
        case Kind::Custom: out = fmt::format("{} at position {}", message_, position_); break;
    }
    for (const auto& c : contexts_) {
        out += fmt::format("; {} ({}:{})", c.text, library_path(c.where.file), c.where.line);
    }
    return out;
}

AdtError reader_error(const StreamError& error) { return AdtError::ReaderError{error.render()}; }

// An Io error passes on its IoError alone, without position or contexts; the rendered text of
// other kinds carries both.
AdtError io_error(const StreamError& error) {
    if (error.kind() == StreamError::Kind::Io)
        return AdtError::Io{error.io_error()};
    return AdtError::Io{IoError{IoErrorKind::Other, error.render()}};
}

StreamResult<std::span<const std::uint8_t>> ByteStream::read_span(std::uint64_t count) {
    // Past the end even an empty read fails, as every other read there does.
    if (pos_ > data_.size() || remaining() < count)
        return tl::unexpected(StreamError::eof(pos_, count, remaining()));
    // The check above compares the count with the bytes left instead of adding it to the position,
    // so a huge count cannot wrap around, and both casts fit.
    auto span = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(count));
    pos_ += count;
    return span;
}

StreamResult<std::vector<std::uint8_t>> ByteStream::read_bytes(std::uint64_t count) {
    auto span = read_span(count);
    if (!span)
        return tl::unexpected(std::move(span.error()));
    return std::vector<std::uint8_t>(span->begin(), span->end());
}

Record& Record::fail(StreamError error, const char* field, SourceLocation where) {
    error.add_context(fmt::format("While parsing field '{}' in {}", field, type_), where);
    // Rewinds to this record's start, so with nested records the outermost one decides the final
    // position. The error still reports where the read failed.
    s_.seek(start_);
    // Once this is set, later field calls return at once, which keeps the first failure until
    // finish hands it out.
    error_ = std::move(error);
    return *this;
}

}  // namespace qel_adt
