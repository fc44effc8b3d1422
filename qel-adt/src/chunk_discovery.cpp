// Chunk discovery and kind/version detection. Detection looks only at which ids are
// present; no payload is read for it.
#include "chunk_discovery.hpp"

#include <fmt/format.h>

#include "chunk_header.hpp"
#include "log.hpp"

namespace qel_adt {

namespace {

// Fewer bytes than this cannot be a useful ADT file.
constexpr std::uint64_t MIN_FILE_SIZE = 12;

}  // namespace

ChunkDiscovery chunk_map_new() { return ChunkDiscovery{}; }

void chunk_map_push(ChunkDiscovery& map, ChunkId id, std::uint64_t offset, std::uint32_t size) {
    // Indexing creates the list on an id's first appearance and fills it at once, so an id added
    // here never has an empty list. first_chunk depends on that when it calls front().
    map.chunks[id].push_back(ChunkLocation{offset, size});
    ++map.total_chunks;
}

const std::vector<ChunkLocation>* chunk_map_get(const ChunkDiscovery& map, ChunkId id) {
    auto it = map.chunks.find(id);
    return it == map.chunks.end() ? nullptr : &it->second;
}

bool chunk_map_contains(const ChunkDiscovery& map, ChunkId id) { return map.chunks.contains(id); }

tl::expected<ChunkDiscovery, AdtError> discover_chunks(ByteStream& s) {
    // Seeking to the end yields the length, and the rewind makes the scan independent of where the
    // caller left the stream.
    const std::uint64_t length = s.seek_end();
    s.seek(0);
    if (length < MIN_FILE_SIZE) {
        return tl::unexpected(
            AdtError::Io{IoError{IoErrorKind::InvalidData, fmt::format("File too small: {} bytes", length)}});
    }

    ChunkDiscovery map = chunk_map_new();
    while (s.position() < length) {
        const std::uint64_t offset = s.position();
        auto header = read_chunk_header(s);
        if (!header)
            break;  // trailing bytes too few for a header
        // The sum is 64-bit, so a 32-bit size cannot wrap it. A header at 12 with size 100 gives
        // 12 + 8 + 100 = 120, where the next header must start; in a 110-byte file the scan stops
        // here instead.
        const std::uint64_t end = offset + 8 + header->size;
        if (end > length) {
            log::write(spdlog::level::warn, log::CHUNK_DISCOVERY,
                       "Chunk {} at offset {} exceeds file size (chunk ends at {}, file size {})",
                       header->id.to_string(), offset, end, length);
            break;
        }
        chunk_map_push(map, header->id, offset, header->size);
        // Moves on by at least the eight header bytes even for an empty payload, so the loop
        // always ends.
        s.seek(end);
    }

    log::write(spdlog::level::debug, log::CHUNK_DISCOVERY, "Discovery complete: {} chunks, {} unique types",
               map.total_chunks, map.chunks.size());
    return map;
}

// The pointer leads into the map, so it is valid only while the map lives and that id's list is
// not changed.
const ChunkLocation* first_chunk(const ChunkDiscovery& map, ChunkId id) {
    const auto* list = chunk_map_get(map, id);
    return list ? &list->front() : nullptr;
}

tl::expected<std::span<const std::uint8_t>, AdtError> read_chunk_bytes(ByteStream& s,
                                                                       const ChunkLocation& at) {
    // Skips the eight-byte header, as the stored offset is the header's and the size counts only
    // the payload.
    s.seek(at.offset + 8);
    auto bytes = s.read_span(at.size);
    if (!bytes)
        return tl::unexpected(io_error(bytes.error()));
    return *bytes;
}

// The order of tests decides mixed files. MHDR outranks the rest, and MTEX outranks the object
// ids, so a file with MTEX and MDDF but no MHDR is Tex0. MCNK alone makes a Root only after those
// ids are ruled out.
AdtFileType detect_adt_file_kind(const ChunkDiscovery& map) {
    using namespace chunk_ids;
    const auto has = [&](ChunkId id) { return chunk_map_contains(map, id); };
    if (has(MHDR))
        return has(MCNK) ? AdtFileType::Root : AdtFileType::Lod;
    if (has(MTEX))
        return AdtFileType::Tex0;
    if (has(MMDX) || has(MWMO) || has(MDDF) || has(MODF))
        return AdtFileType::Obj0;
    if (has(MCNK))
        return AdtFileType::Root;
    return AdtFileType::Lod;
}

// Tests run from the newest generation down and the first match wins, so a file with both MTXP and
// MH2O is Gen5, not Gen3. Reordering them would change results.
AdtVersion detect_adt_version(const ChunkDiscovery& map) {
    using namespace chunk_ids;
    const auto has = [&](ChunkId id) { return chunk_map_contains(map, id); };
    if (map.chunks.empty())
        return AdtVersion::Gen1Early;
    if (has(MTXP))
        return AdtVersion::Gen5;
    if (has(MAMP))
        return AdtVersion::Gen4;
    // A missing MCIN counts only when MCNK is present; without that condition, files holding
    // neither chunk would be taken for Gen4.
    if (has(MCNK) && !has(MCIN))
        return AdtVersion::Gen4;
    if (has(MH2O))
        return AdtVersion::Gen3;
    if (has(MTXF))
        return AdtVersion::Gen3;
    if (has(MFBO))
        return AdtVersion::Gen2;
    if (has(MCCV))
        return AdtVersion::Gen1Late;
    return AdtVersion::Gen1Early;
}

}  // namespace qel_adt
