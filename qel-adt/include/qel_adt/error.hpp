// Chunk ids and the one error type of the ADT reader.
//
// Every operation of the reader that can fail returns `AdtError`; its `message()` is the
// text the game shows, its `source()` the I/O error beneath an `Io` error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qel_adt {

// A four-byte chunk id kept in file order. The readable name is the bytes reversed: the
// chunk MHDR is stored as "RDHM", so the bytes read as a little-endian u32 equal the
// name read as a big-endian one.
struct ChunkId {
    std::array<std::uint8_t, 4> self_0{};  // bytes in file order

    // The id whose readable name is `name` (four characters).
    static constexpr ChunkId from_name(std::string_view name) {
        ChunkId id;
        for (std::size_t i = 0; i < 4 && i < name.size(); ++i) {
            id.self_0[3 - i] = static_cast<std::uint8_t>(name[i]);
        }
        return id;
    }
    // The four bytes as a little-endian u32 (MHDR gives 0x4d484452).
    constexpr std::uint32_t value() const {
        return std::uint32_t{self_0[0]} | std::uint32_t{self_0[1]} << 8 | std::uint32_t{self_0[2]} << 16 |
               std::uint32_t{self_0[3]} << 24;
    }
    // Readable name: the bytes reversed, invalid UTF-8 replaced by U+FFFD.
    std::string to_string() const;
    // Debug form: ChunkId([82, 68, 72, 77]) for MHDR.
    std::string debug_string() const;

    friend constexpr bool operator==(const ChunkId&, const ChunkId&) = default;
};

struct ChunkIdHash {
    std::size_t operator()(const ChunkId& id) const noexcept { return id.value(); }
};

// The ids the reader looks for, by readable name.
namespace chunk_ids {
inline constexpr ChunkId MHDR = ChunkId::from_name("MHDR");
inline constexpr ChunkId MCIN = ChunkId::from_name("MCIN");
inline constexpr ChunkId MTEX = ChunkId::from_name("MTEX");
inline constexpr ChunkId MMDX = ChunkId::from_name("MMDX");
inline constexpr ChunkId MMID = ChunkId::from_name("MMID");
inline constexpr ChunkId MWMO = ChunkId::from_name("MWMO");
inline constexpr ChunkId MWID = ChunkId::from_name("MWID");
inline constexpr ChunkId MDDF = ChunkId::from_name("MDDF");
inline constexpr ChunkId MODF = ChunkId::from_name("MODF");
inline constexpr ChunkId MCNK = ChunkId::from_name("MCNK");
inline constexpr ChunkId MFBO = ChunkId::from_name("MFBO");
inline constexpr ChunkId MH2O = ChunkId::from_name("MH2O");
inline constexpr ChunkId MTXF = ChunkId::from_name("MTXF");
inline constexpr ChunkId MAMP = ChunkId::from_name("MAMP");
inline constexpr ChunkId MTXP = ChunkId::from_name("MTXP");
inline constexpr ChunkId MCCV = ChunkId::from_name("MCCV");
inline constexpr ChunkId MBMH = ChunkId::from_name("MBMH");
inline constexpr ChunkId MBBB = ChunkId::from_name("MBBB");
inline constexpr ChunkId MBNV = ChunkId::from_name("MBNV");
inline constexpr ChunkId MBMI = ChunkId::from_name("MBMI");
inline constexpr ChunkId MCVT = ChunkId::from_name("MCVT");
inline constexpr ChunkId MCNR = ChunkId::from_name("MCNR");
inline constexpr ChunkId MCLY = ChunkId::from_name("MCLY");
inline constexpr ChunkId MCAL = ChunkId::from_name("MCAL");
inline constexpr ChunkId MCRD = ChunkId::from_name("MCRD");
inline constexpr ChunkId MCRW = ChunkId::from_name("MCRW");
}  // namespace chunk_ids

enum class IoErrorKind { UnexpectedEof, InvalidData, Other };

// An I/O error of the byte stream; its text is `message`.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
};

// The reader's error: one variant per failure kind, each with its own message.
class AdtError {
public:
    struct Io {
        IoError error;
    };
    struct InvalidMagic {
        ChunkId expected;
        ChunkId found;
        std::uint64_t offset = 0;
    };
    struct MissingRequiredChunk {
        ChunkId chunk;
    };
    struct InvalidChunkCombination {
        ChunkId chunk1;
        ChunkId chunk2;
    };
    struct OffsetOutOfBounds {
        ChunkId chunk;
        std::uint32_t offset = 0;
        std::uint64_t file_position = 0;
    };
    struct InvalidChunkSize {
        ChunkId chunk;
        std::uint64_t expected = 0;
        std::uint64_t actual = 0;
    };
    struct InvalidSubchunkOffset {
        ChunkId parent;
        std::uint32_t offset = 0;
        std::uint32_t chunk_size = 0;
    };
    struct InvalidWaterStructure {
        std::string text;
    };
    struct InvalidTextureReference {
        std::uint32_t index = 0;
        std::uint32_t count = 0;
    };
    struct InvalidModelReference {
        std::uint32_t index = 0;
        std::uint32_t count = 0;
    };
    struct InvalidMcinEntry {
        std::uint64_t index = 0;
    };
    struct ChunkParseError {
        ChunkId chunk;
        std::uint64_t offset = 0;
        std::string details;
    };
    struct ReaderError {
        std::string text;
    };  // the stream reader's rendering of its error
    struct Utf8Error {
        std::string text;
    };
    struct UnknownChunk {
        std::array<std::uint8_t, 4> magic{};
        std::uint64_t offset = 0;
    };
    struct MemoryLimitExceeded {
        std::uint64_t requested = 0;
        std::uint64_t limit = 0;
    };
    struct VersionDetectionFailed {
        std::string text;
    };

    // Declaration order is the variants' numbering.
    using Value =
        std::variant<Io, InvalidMagic, MissingRequiredChunk, InvalidChunkCombination, OffsetOutOfBounds,
                     InvalidChunkSize, InvalidSubchunkOffset, InvalidWaterStructure, InvalidTextureReference,
                     InvalidModelReference, InvalidMcinEntry, ChunkParseError, ReaderError, Utf8Error,
                     UnknownChunk, MemoryLimitExceeded, VersionDetectionFailed>;

    template <typename V>
    requires std::is_constructible_v<Value, V&&> AdtError(V&& v)
        : value(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

    // The text shown for this error.
    std::string message() const;
    // The cause beneath: the I/O error for `Io`, nothing for every other variant.
    const IoError* source() const;
    // The variant name with its fields, for diagnostics.
    std::string debug_string() const;

    Value value;
};

}  // namespace qel_adt

template <>
struct fmt::formatter<qel_adt::AdtError> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const qel_adt::AdtError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
