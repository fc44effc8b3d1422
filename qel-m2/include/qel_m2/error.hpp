// The M2 reader's one error type. Every operation of the reader returns it through
// tl::expected; the game shows its display text and never inspects more than that.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <tl/expected.hpp>
#include <variant>

namespace qel_m2 {

// The two kinds of low-level read failure the reader produces.
enum class IoErrorKind {
    UnexpectedEof,  // fewer bytes left than a read asked for
    InvalidInput,  // a seek to a position that cannot exist
};

// A failed read or seek: its kind and its own text ("failed to fill whole buffer").
struct IoError {
    IoErrorKind kind = IoErrorKind::UnexpectedEof;
    std::string message;
};

// Generation of an ANIM file; only named inside AnimConversionError.
enum class AnimFormat { Legacy, Modern };

// One failure of the reader. The variants keep this declaration order; several exist
// only so callers can name them and are never produced by the reader itself.
class M2Error {
public:
    struct Io {
        IoError error;
    };
    struct InvalidMagic {
        std::string expected;
        std::string actual;
    };
    struct UnsupportedVersion {
        std::string version;
    };
    struct ParseError {
        std::string message;
    };
    struct ValidationError {
        std::string message;
    };
    struct ConversionError {
        std::uint32_t from;
        std::uint32_t to;
        std::string reason;
    };
    struct ChunkError {
        std::string message;
    };
    struct ReferenceError {
        std::string message;
    };
    struct InternalError {
        std::string message;
    };
    struct AnimFormatError {
        std::string message;
    };
    struct LegacyAnimError {
        std::string message;
    };
    struct AnimConversionError {
        AnimFormat from;
        AnimFormat to;
        std::string reason;
    };
    struct InvalidMagicBytes {
        std::array<std::uint8_t, 4> bytes;
    };
    struct MissingMD21Chunk {};
    struct MalformedChunk {};
    struct UnknownFileDataId {
        std::uint32_t id;
    };
    struct ExternalFileError {
        std::string message;
    };

    using Variant = std::variant<Io, InvalidMagic, UnsupportedVersion, ParseError, ValidationError,
                                 ConversionError, ChunkError, ReferenceError, InternalError, AnimFormatError,
                                 LegacyAnimError, AnimConversionError, InvalidMagicBytes, MissingMD21Chunk,
                                 MalformedChunk, UnknownFileDataId, ExternalFileError>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> M2Error(T&& value)
        : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

    const Variant& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // The display text shown to the player, e.g. "I/O error: failed to fill whole buffer".
    std::string message() const;
    // Variant name and payload, for logs and test failures.
    std::string debug() const;
    // The inner I/O error for Io, null for every other variant.
    const IoError* cause() const;

private:
    Variant value_;
};

template <class T>
using Result = tl::expected<T, M2Error>;

// The end-of-data failure every short read returns.
M2Error eof_error();
// A ParseError with the given text.
M2Error parse_error(std::string message);

std::ostream& operator<<(std::ostream& out, const M2Error& error);

}  // namespace qel_m2
