// Finding every top-level chunk of an ADT file, and telling from the set of chunk ids
// which kind of file it is and which format generation wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "qel_adt/adt.hpp"

namespace qel_adt {

// One discovered chunk: where its eight-byte header starts, and its payload size.
struct ChunkLocation {
    std::uint64_t offset = 0;  // header position; the payload starts 8 bytes later
    std::uint32_t size = 0;
};

// Every top-level chunk by id, each id's locations in file order.
struct ChunkDiscovery {
    std::unordered_map<ChunkId, std::vector<ChunkLocation>, ChunkIdHash> chunks;
    std::uint64_t total_chunks = 0;
};

ChunkDiscovery chunk_map_new();
void chunk_map_push(ChunkDiscovery& map, ChunkId id, std::uint64_t offset, std::uint32_t size);
// The id's locations, or null when the id was not seen.
const std::vector<ChunkLocation>* chunk_map_get(const ChunkDiscovery& map, ChunkId id);
bool chunk_map_contains(const ChunkDiscovery& map, ChunkId id);

// Scans the chunk headers from the start. A chunk that claims more bytes than the file
// holds ends the scan with a warning; the chunks before it stand.
tl::expected<ChunkDiscovery, AdtError> discover_chunks(ByteStream& s);

AdtVersion detect_adt_version(const ChunkDiscovery& map);
AdtFileType detect_adt_file_kind(const ChunkDiscovery& map);

// What a kind parser returns: the parsed file and its warning texts.
template <typename T>
struct KindParse {
    T file;
    std::vector<std::string> warnings;
};

// The first chunk of an id, the one the parsers read; null when absent.
const ChunkLocation* first_chunk(const ChunkDiscovery& map, ChunkId id);

// Exactly the chunk's payload, a view into the stream's memory (`Io` when cut short).
tl::expected<std::span<const std::uint8_t>, AdtError> read_chunk_bytes(ByteStream& s,
                                                                       const ChunkLocation& at);

// Parses the chunk at `at` from a stream over exactly its own bytes with `parse`, so no
// list reaches into the chunk that follows. A record failure is a `ReaderError`.
template <typename T, typename Parse>
tl::expected<T, AdtError> parse_chunk(ByteStream& s, const ChunkLocation& at, Parse parse) {
    auto bytes = read_chunk_bytes(s, at);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    ByteStream sub(*bytes);
    auto record = parse(sub);
    if (!record)
        return tl::unexpected(reader_error(record.error()));
    return T{std::move(*record)};
}

// `parse_chunk` on the first chunk of `id`; an absent chunk gives nothing.
template <typename T, typename Parse>
tl::expected<std::optional<T>, AdtError> parse_first_chunk(ByteStream& s, const ChunkDiscovery& map,
                                                           ChunkId id, Parse parse) {
    const ChunkLocation* at = first_chunk(map, id);
    if (!at)
        return std::optional<T>{};
    auto record = parse_chunk<T>(s, *at, parse);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    return std::optional<T>{std::move(*record)};
}

// `parse_first_chunk` into `out`, which receives `take` of the record (the record itself
// by default); an absent chunk leaves `out` as it is.
template <typename Out, typename Parse, typename Take = std::identity>
tl::expected<void, AdtError> take_first_chunk(ByteStream& s, const ChunkDiscovery& map, ChunkId id, Out& out,
                                              Parse parse, Take take = {}) {
    using Parsed = typename std::invoke_result_t<Parse&, ByteStream&>::value_type;
    auto parsed = parse_first_chunk<Parsed>(s, map, id, parse);
    if (!parsed)
        return tl::unexpected(std::move(parsed.error()));
    if (*parsed)
        out = std::invoke(take, std::move(**parsed));
    return {};
}

}  // namespace qel_adt
