// Display and debugging texts of M2Error.
#include "qel_m2/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>
#include <type_traits>

namespace qel_m2 {
namespace {

// Turns the error variant held by M2Error into text in two forms: a readable sentence from
// message(), and a constructor-like dump from debug() that names the alternative and quotes its
// strings. Both visit value_ and choose the branch at compile time by the alternative's type,
// sharing the small name and byte helpers at the top. Streaming an error uses the debug form, not
// the sentence. cause() exposes the wrapped I/O error, and two factory functions build the
// end-of-data and parse errors.
constexpr const char* anim_format_name(AnimFormat format) {
    return format == AnimFormat::Legacy ? "Legacy" : "Modern";
}

// Any kind other than UnexpectedEof prints as InvalidInput, so a further enumerator would need its
// own case here to show up in debug().
constexpr const char* io_kind_name(IoErrorKind kind) {
    return kind == IoErrorKind::UnexpectedEof ? "UnexpectedEof" : "InvalidInput";
}

// Prints the bytes as decimal numbers, since fmt treats std::uint8_t as an integer and not as a
// character: the bytes 1, 2, 255, 0 become "[1, 2, 255, 0]".
std::string byte_list(const std::array<std::uint8_t, 4>& bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

// The lambda names std::string as its return type because std::visit needs one common type for the
// whole variant, while some branches return a string literal and others the result of fmt::format.
std::string M2Error::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // E has lost the const and the reference that decltype(e) carries; without that, no
            // is_same_v test would match. The constexpr branches also keep a member such as
            // e.reason from being compiled for alternatives that lack it.
            if constexpr (std::is_same_v<E, Io>) {
                return fmt::format("I/O error: {}", e.error.message);
            } else if constexpr (std::is_same_v<E, InvalidMagic>) {
                return fmt::format("Invalid magic number: expected '{}', got '{}'", e.expected, e.actual);
            } else if constexpr (std::is_same_v<E, UnsupportedVersion>) {
                return fmt::format("Unsupported version: {}", e.version);
            } else if constexpr (std::is_same_v<E, ParseError>) {
                return fmt::format("Parse error: {}", e.message);
            } else if constexpr (std::is_same_v<E, ValidationError>) {
                return fmt::format("Validation error: {}", e.message);
            } else if constexpr (std::is_same_v<E, ConversionError>) {
                return fmt::format("Conversion error: cannot convert from version {} to {}: {}", e.from, e.to,
                                   e.reason);
            } else if constexpr (std::is_same_v<E, ChunkError>) {
                return fmt::format("Chunk error: {}", e.message);
            } else if constexpr (std::is_same_v<E, ReferenceError>) {
                return fmt::format("Reference error: {}", e.message);
            } else if constexpr (std::is_same_v<E, InternalError>) {
                return fmt::format("Internal error: {}", e.message);
            } else if constexpr (std::is_same_v<E, AnimFormatError>) {
                return fmt::format("ANIM format detection failed: {}", e.message);
            } else if constexpr (std::is_same_v<E, LegacyAnimError>) {
                return fmt::format("Legacy ANIM parsing error: {}", e.message);
            } else if constexpr (std::is_same_v<E, AnimConversionError>) {
                return fmt::format("ANIM format conversion error: from {} to {}: {}",
                                   anim_format_name(e.from), anim_format_name(e.to), e.reason);
            } else if constexpr (std::is_same_v<E, InvalidMagicBytes>) {
                return fmt::format("Invalid magic bytes: {}", byte_list(e.bytes));
            } else if constexpr (std::is_same_v<E, MissingMD21Chunk>) {
                return "Missing required MD21 chunk";
            } else if constexpr (std::is_same_v<E, MalformedChunk>) {
                return "Malformed chunk header";
            } else if constexpr (std::is_same_v<E, UnknownFileDataId>) {
                return fmt::format("Unknown FileDataID: {}", e.id);
            } else {
                // Reached for the one type left over. An alternative added to the variant without
                // a branch above lands here and stops the build, instead of being reported as an
                // external file failure.
                static_assert(std::is_same_v<E, ExternalFileError>);
                return fmt::format("Failed to resolve external file: {}", e.message);
            }
        },
        value_);
}

// Mirrors the branches of message(), so a new alternative needs a case in both. String fields use
// {:?}, which adds quotes and escapes control characters: a version held as the text 7 gives
// UnsupportedVersion("7") here and "Unsupported version: 7" there.
std::string M2Error::debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Io>) {
                // Doubled braces are fmt's escape for a literal brace. An error from eof_error()
                // prints as Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer"
                // }).
                return fmt::format("Io(Error {{ kind: {}, message: {:?} }})", io_kind_name(e.error.kind),
                                   e.error.message);
            } else if constexpr (std::is_same_v<E, InvalidMagic>) {
                return fmt::format("InvalidMagic {{ expected: {:?}, actual: {:?} }}", e.expected, e.actual);
            } else if constexpr (std::is_same_v<E, UnsupportedVersion>) {
                return fmt::format("UnsupportedVersion({:?})", e.version);
            } else if constexpr (std::is_same_v<E, ParseError>) {
                return fmt::format("ParseError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, ValidationError>) {
                return fmt::format("ValidationError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, ConversionError>) {
                return fmt::format("ConversionError {{ from: {}, to: {}, reason: {:?} }}", e.from, e.to,
                                   e.reason);
            } else if constexpr (std::is_same_v<E, ChunkError>) {
                return fmt::format("ChunkError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, ReferenceError>) {
                return fmt::format("ReferenceError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, InternalError>) {
                return fmt::format("InternalError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, AnimFormatError>) {
                return fmt::format("AnimFormatError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, LegacyAnimError>) {
                return fmt::format("LegacyAnimError({:?})", e.message);
            } else if constexpr (std::is_same_v<E, AnimConversionError>) {
                return fmt::format("AnimConversionError {{ from: {}, to: {}, reason: {:?} }}",
                                   anim_format_name(e.from), anim_format_name(e.to), e.reason);
            } else if constexpr (std::is_same_v<E, InvalidMagicBytes>) {
                // byte_list already returns finished text, so plain {} is used; {:?} would wrap
                // the list in quotes.
                return fmt::format("InvalidMagicBytes({})", byte_list(e.bytes));
            } else if constexpr (std::is_same_v<E, MissingMD21Chunk>) {
                return "MissingMD21Chunk";
            } else if constexpr (std::is_same_v<E, MalformedChunk>) {
                return "MalformedChunk";
            } else if constexpr (std::is_same_v<E, UnknownFileDataId>) {
                return fmt::format("UnknownFileDataId({})", e.id);
            } else {
                static_assert(std::is_same_v<E, ExternalFileError>);
                return fmt::format("ExternalFileError({:?})", e.message);
            }
        },
        value_);
}

// Returns a pointer into value_, so it is valid only while this M2Error lives and keeps its Io
// alternative. For the other alternatives get_if yields null, and so does this method.
const IoError* M2Error::cause() const {
    const auto* io = std::get_if<Io>(&value_);
    return io != nullptr ? &io->error : nullptr;
}

// Wraps the failure in the Io alternative, so cause() on the result is non-null and callers can
// recognise a short read by its kind.
M2Error eof_error() {
    return M2Error(M2Error::Io{IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"}});
}

// Takes the text by value so that a temporary is moved into the error without a copy.
M2Error parse_error(std::string message) { return M2Error(M2Error::ParseError{std::move(message)}); }

std::ostream& operator<<(std::ostream& out, const M2Error& error) { return out << error.debug(); }

}  // namespace qel_m2
