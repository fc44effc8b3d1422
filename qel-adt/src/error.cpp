// Messages, source and debug form of `AdtError`.
#include <string_view>

#include <fmt/format.h>

#include "qel_adt/error.hpp"

namespace qel_adt {

namespace {

// Builds the texts of an AdtError and gives access to the IO error inside it. message() gives a
// sentence and debug_string() the alternative's name with its fields; both visit the variant with
// an Overloaded set of lambdas, which inherits their call operators so that the held type picks
// its branch. There is no catch-all branch, so a new alternative does not compile until both
// methods handle it.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base types from the arguments, since the type of a lambda cannot be written out by
// hand.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The prefix of a `ReaderError` message names the stream reader.
constexpr std::string_view STREAM_READER_NAME = "ByteStream";

// Puts the text in double quotes and sets a backslash before each quote and backslash in it, so
// that the closing quote stays recognisable. Other characters, line breaks included, pass through
// unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string_view io_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::Other: return "Other";
    }
    // Reached only for a value outside the named kinds. The switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return "Other";
}

}  // namespace

std::string AdtError::message() const {
    // std::visit needs the same return type from each lambda, so each branch has to return a
    // std::string.
    return std::visit(
        Overloaded{
            [](const Io& e) { return fmt::format("IO error: {}", e.error.message); },
            [](const InvalidMagic& e) {
                // The two magics are printed with to_string here, while the other branches of this
                // method print their chunk ids with debug_string.
                return fmt::format("Invalid magic bytes: expected {}, found {} at offset {}",
                                   e.expected.to_string(), e.found.to_string(), e.offset);
            },
            [](const MissingRequiredChunk& e) {
                return fmt::format("Missing required chunk: {}", e.chunk.debug_string());
            },
            [](const InvalidChunkCombination& e) {
                return fmt::format("Invalid chunk combination: {} and {} cannot coexist",
                                   e.chunk1.debug_string(), e.chunk2.debug_string());
            },
            [](const OffsetOutOfBounds& e) {
                return fmt::format("Offset out of bounds for chunk {}: offset {} at file position {}",
                                   e.chunk.debug_string(), e.offset, e.file_position);
            },
            [](const InvalidChunkSize& e) {
                return fmt::format("Invalid chunk size for {}: expected {}, got {}", e.chunk.debug_string(),
                                   e.expected, e.actual);
            },
            [](const InvalidSubchunkOffset& e) {
                return fmt::format("Invalid subchunk offset for {}: offset {} exceeds chunk size {}",
                                   e.parent.debug_string(), e.offset, e.chunk_size);
            },
            [](const InvalidWaterStructure& e) { return fmt::format("Invalid water structure: {}", e.text); },
            [](const InvalidTextureReference& e) {
                return fmt::format("Invalid texture reference: index {} exceeds texture count {}", e.index,
                                   e.count);
            },
            [](const InvalidModelReference& e) {
                return fmt::format("Invalid model reference: index {} exceeds model count {}", e.index,
                                   e.count);
            },
            [](const InvalidMcinEntry& e) {
                return fmt::format("Invalid MCIN entry at index {}: references non-existent MCNK", e.index);
            },
            [](const ChunkParseError& e) {
                // The details are finished text. The root parser puts the rendered reader error
                // there, so the cause survives only as words and source() returns null for it.
                return fmt::format("Chunk parse error for {} at offset {}: {}", e.chunk.debug_string(),
                                   e.offset, e.details);
            },
            [](const ReaderError& e) { return fmt::format("{} error: {}", STREAM_READER_NAME, e.text); },
            [](const Utf8Error& e) {
                return fmt::format("UTF-8 conversion error: {} (using lossy conversion)", e.text);
            },
            [](const UnknownChunk& e) {
                // The magic is listed element by element in square brackets, not shown as a chunk
                // id.
                return fmt::format("Unknown chunk encountered: [{}] at offset {} (skipping)",
                                   fmt::join(e.magic, ", "), e.offset);
            },
            [](const MemoryLimitExceeded& e) {
                return fmt::format("Memory limit exceeded: attempted to allocate {} bytes, limit is {}",
                                   e.requested, e.limit);
            },
            [](const VersionDetectionFailed& e) {
                return fmt::format("Version detection failed: {}", e.text);
            },
        },
        value);
}

// The pointer leads into this object, so it is valid only while the AdtError lives and keeps its
// Io alternative. For the other alternatives the result is null, which callers have to test.
const IoError* AdtError::source() const {
    if (const auto* io = std::get_if<Io>(&value))
        return &io->error;
    return nullptr;
}

// Named fields are printed in braces and a lone unnamed value in parentheses. Doubled braces in
// the format strings come out as single ones: an MCIN error for index 5 reads InvalidMcinEntry {
// index: 5 }.
std::string AdtError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Io& e) {
                // The nested error is written out in place, with its kind as a name and its
                // message quoted.
                return fmt::format("Io(IoError {{ kind: {}, message: {} }})", io_kind_name(e.error.kind),
                                   quoted(e.error.message));
            },
            [](const InvalidMagic& e) {
                // Unlike in message(), both magics use debug_string here.
                return fmt::format("InvalidMagic {{ expected: {}, found: {}, offset: {} }}",
                                   e.expected.debug_string(), e.found.debug_string(), e.offset);
            },
            [](const MissingRequiredChunk& e) {
                return fmt::format("MissingRequiredChunk({})", e.chunk.debug_string());
            },
            [](const InvalidChunkCombination& e) {
                return fmt::format("InvalidChunkCombination {{ chunk1: {}, chunk2: {} }}",
                                   e.chunk1.debug_string(), e.chunk2.debug_string());
            },
            [](const OffsetOutOfBounds& e) {
                return fmt::format("OffsetOutOfBounds {{ chunk: {}, offset: {}, file_position: {} }}",
                                   e.chunk.debug_string(), e.offset, e.file_position);
            },
            [](const InvalidChunkSize& e) {
                return fmt::format("InvalidChunkSize {{ chunk: {}, expected: {}, actual: {} }}",
                                   e.chunk.debug_string(), e.expected, e.actual);
            },
            [](const InvalidSubchunkOffset& e) {
                return fmt::format("InvalidSubchunkOffset {{ parent: {}, offset: {}, chunk_size: {} }}",
                                   e.parent.debug_string(), e.offset, e.chunk_size);
            },
            [](const InvalidWaterStructure& e) {
                return fmt::format("InvalidWaterStructure({})", quoted(e.text));
            },
            [](const InvalidTextureReference& e) {
                return fmt::format("InvalidTextureReference {{ index: {}, count: {} }}", e.index, e.count);
            },
            [](const InvalidModelReference& e) {
                return fmt::format("InvalidModelReference {{ index: {}, count: {} }}", e.index, e.count);
            },
            [](const InvalidMcinEntry& e) {
                return fmt::format("InvalidMcinEntry {{ index: {} }}", e.index);
            },
            [](const ChunkParseError& e) {
                // The details may hold quotes of their own, for instance from a nested error;
                // quoted() escapes them so that the field still has a clear end.
                return fmt::format("ChunkParseError {{ chunk: {}, offset: {}, details: {} }}",
                                   e.chunk.debug_string(), e.offset, quoted(e.details));
            },
            [](const ReaderError& e) { return fmt::format("ReaderError({})", quoted(e.text)); },
            [](const Utf8Error& e) { return fmt::format("Utf8Error({})", quoted(e.text)); },
            [](const UnknownChunk& e) {
                // Single braces around the fields are doubled for fmt, while the square brackets
                // are plain text and need no escaping.
                return fmt::format("UnknownChunk {{ magic: [{}], offset: {} }}", fmt::join(e.magic, ", "),
                                   e.offset);
            },
            [](const MemoryLimitExceeded& e) {
                return fmt::format("MemoryLimitExceeded {{ requested: {}, limit: {} }}", e.requested,
                                   e.limit);
            },
            [](const VersionDetectionFailed& e) {
                // Free text is quoted here, whereas message() inserts it bare.
                return fmt::format("VersionDetectionFailed({})", quoted(e.text));
            },
        },
        value);
}

}  // namespace qel_adt
