// Root tile parser.
//
// [SECTION] map chunks
// [SECTION] water (MH2O)
// [SECTION] root tile
//
// Chunks are found through the discovery, never through the offsets MHDR and MCIN store;
// of each id only the first chunk is read, except MCNK.
#include "root_parser.hpp"

#include <algorithm>

#include "chunks/blend_mesh.hpp"
#include "chunks/mcnk/chunk.hpp"
#include "chunks/mcnk/header.hpp"
#include "chunks/mh2o/mh2o.hpp"
#include "chunks/placement.hpp"
#include "chunks/simple.hpp"
#include "chunks/strings.hpp"
#include "log.hpp"

namespace qel_adt {

// ---------------------------------------------------------------- [SECTION] map chunks

tl::expected<std::vector<McnkChunk>, AdtError> parse_mcnk_list(ByteStream& s, const ChunkDiscovery& map) {
    // One budget, sized by the file length, is handed to each parse_mcnk call, so the map chunks
    // are limited together and not one by one.
    CopyBudget budget(s.length());
    const auto* locations = chunk_map_get(map, chunk_ids::MCNK);
    if (!locations)
        return tl::unexpected(AdtError::MissingRequiredChunk{chunk_ids::MCNK});
    std::vector<McnkChunk> chunks;
    // Each parsed map chunk takes at least its header out of the budget.
    chunks.reserve(std::min<std::uint64_t>(locations->size(), s.length() / MCNK_HEADER_SIZE + 1));
    for (std::size_t i = 0; i < locations->size(); ++i) {
        const ChunkLocation& at = (*locations)[i];
        // Skips the 8-byte chunk header: a chunk at 1000 has its data at 1008. parse_mcnk still
        // gets the chunk's own start as well.
        s.seek(at.offset + 8);
        auto chunk = parse_mcnk(s, at.offset, at.size, budget);
        // The first map chunk that fails ends the whole list; the ones already parsed are
        // discarded.
        if (!chunk) {
            const std::string text = chunk.error().render();
            log::write(spdlog::level::err, log::ROOT_PARSER, "Failed to parse MCNK chunk {} at offset {}: {}",
                       i, at.offset, text);
            // A refused budget keeps its own error, so the caller can tell it from unreadable
            // data; other failures are reduced to a ReaderError with the rendered text.
            if (budget.refused())
                return tl::unexpected(budget.error());
            return tl::unexpected(AdtError::ReaderError{text});
        }
        chunks.push_back(std::move(*chunk));
    }
    log::write(spdlog::level::debug, log::ROOT_PARSER, "Parsed {} MCNK chunks", chunks.size());
    return chunks;
}

// ---------------------------------------------------------------- [SECTION] water (MH2O)

namespace {

constexpr std::size_t EXISTS_BITMAP_SIZE = 8;

// Why the water of a tile is dropped rather than failing the tile.
enum class WaterDropped { PastEndOfFile, TooManyInstances };

// Reads the water of one header per call to entry(). The stream is shared and gets moved about, so
// each part seeks before it reads. The instance budget runs on from header to header, so one walk
// has to serve the whole chunk.
struct WaterWalk {
    ByteStream& s;
    std::uint64_t data_start;
    std::uint32_t chunk_size;
    // Instance records left before the water would hold more instances than the file
    // has room for. Headers may share instance lists, and each instance carries an
    // 81-slot grid, so without this bound a small file could ask for gigabytes.
    std::uint64_t instance_budget;

    // Offsets count from data_start, and 0 means absent. One at or past chunk_size is treated as
    // absent too, not as an error. Only the start is tested; the data behind it may run on until
    // the stream ends.
    bool usable(std::uint32_t offset) const { return offset != 0 && offset < chunk_size; }

    // Reads all instances first, since following their offsets moves the stream away from the
    // list. Unreadable instances or attributes are tolerated, but a bitmap or vertex record that
    // cannot be read drops the water of the tile.
    tl::expected<Mh2oEntry, WaterDropped> entry(const Mh2oHeader& header) {
        Mh2oEntry e;
        e.header = header;
        if (header.layer_count != 0 && usable(header.offset_instances)) {
            s.seek(data_start + header.offset_instances);
            // layer_count comes from the file, so the reservation is capped by what the stream can
            // still hold: with 240 bytes left, at most 10 instances.
            e.instances.reserve(
                std::min<std::uint64_t>(header.layer_count, s.remaining() / MH2O_INSTANCE_SIZE));
            for (std::uint32_t i = 0; i < header.layer_count; ++i) {
                auto instance = read_mh2o_instance(s);
                if (!instance)
                    break;  // the list ends at the first unreadable instance
                // Tested only after a successful read, so an unreadable record still ends the list
                // normally when the budget is used up.
                if (instance_budget == 0)
                    return tl::unexpected(WaterDropped::TooManyInstances);
                --instance_budget;
                e.instances.push_back(*instance);
            }
        }
        // Independent of the instances: a header without layers can still have attributes.
        if (usable(header.offset_attributes)) {
            s.seek(data_start + header.offset_attributes);
            if (auto attributes = read_mh2o_attributes(s))
                e.attributes = *attributes;
        }
        e.exists_bitmaps.reserve(e.instances.size());
        e.vertex_data.reserve(e.instances.size());
        for (const Mh2oInstance& instance : e.instances) {
            auto bitmap = exists_bitmap(instance);
            if (!bitmap)
                return tl::unexpected(bitmap.error());
            // An absent bitmap is pushed as an empty optional, as absent vertices are below, so
            // that index k in both lists belongs to instance k.
            e.exists_bitmaps.push_back(*bitmap);
            auto vertices = vertex_data(instance);
            if (!vertices)
                return tl::unexpected(vertices.error());
            e.vertex_data.push_back(std::move(*vertices));
        }
        return e;
    }

    // (width x height + 7) / 8 bytes fill the bitmap from its first byte; an instance
    // larger than 64 cells asks for more than the bitmap holds, and only its first 8
    // bytes are kept.
    tl::expected<std::optional<std::array<std::uint8_t, 8>>, WaterDropped> exists_bitmap(
        const Mh2oInstance& inst) {
        if (!usable(inst.offset_exists_bitmap))
            return std::nullopt;
        s.seek(data_start + inst.offset_exists_bitmap);
        // Rounds up to whole bytes: 3 x 3 cells need 2 bytes, 8 x 8 need 8. The product is formed
        // in 64 bits so that it cannot overflow.
        const std::uint64_t count = (std::uint64_t{inst.width} * inst.height + 7) / 8;
        // All the bytes asked for must exist, even those not kept: 16 x 16 cells need 32 bytes in
        // the stream.
        auto bytes = s.read_span(count);
        if (!bytes)
            return tl::unexpected(WaterDropped::PastEndOfFile);
        // Starts at zero, so the bytes a small instance does not fill stay clear.
        std::array<std::uint8_t, 8> bitmap{};
        std::copy_n(bytes->begin(), std::min<std::size_t>(bytes->size(), EXISTS_BITMAP_SIZE), bitmap.begin());
        return bitmap;
    }

    // An empty result is no failure: it stands for an unusable offset or a format outside 0 to 3.
    // A failed read is reported as PastEndOfFile, whatever the reader's own error says.
    tl::expected<std::optional<Mh2oVertexData>, WaterDropped> vertex_data(const Mh2oInstance& inst) {
        if (!usable(inst.offset_vertex_data))
            return std::nullopt;
        s.seek(data_start + inst.offset_vertex_data);
        auto grid = read_mh2o_vertex_data(s, inst);
        if (!grid)
            return tl::unexpected(WaterDropped::PastEndOfFile);
        return std::move(*grid);
    }
};

}  // namespace

// Looks at the headers, not at the instances read, so a header whose instance offset lies outside
// the chunk still counts.
bool mh2o_has_instances(const std::vector<Mh2oEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const Mh2oEntry& e) {
        return e.header.offset_instances != 0 && e.header.layer_count != 0;
    });
}

tl::expected<std::optional<Mh2oChunk>, AdtError> parse_mh2o(ByteStream& s, std::uint64_t chunk_offset,
                                                            std::uint32_t chunk_size) {
    const std::uint64_t data_start = chunk_offset + 8;
    s.seek(data_start);
    std::vector<Mh2oHeader> headers;
    headers.reserve(MH2O_HEADER_COUNT);
    // All headers are read before the walk starts, because the walk moves the stream. A header
    // that cannot be read is an error for the tile, unlike trouble found later.
    for (std::size_t i = 0; i < MH2O_HEADER_COUNT; ++i) {
        auto header = read_mh2o_header(s);
        if (!header)
            return tl::unexpected(reader_error(header.error()));
        headers.push_back(*header);
    }

    // A file of 24000 bytes allows 1000 instances over all headers together.
    WaterWalk walk{s, data_start, chunk_size, s.length() / MH2O_INSTANCE_SIZE};
    Mh2oChunk chunk;
    chunk.entries.reserve(MH2O_HEADER_COUNT);
    for (const Mh2oHeader& header : headers) {
        auto entry = walk.entry(header);
        // One bad entry drops the water of the whole tile, yet the result is a success without
        // water.
        if (!entry) {
            if (entry.error() == WaterDropped::TooManyInstances) {
                log::write(spdlog::level::warn, log::ROOT_PARSER,
                           "MH2O at offset {} lists more liquid instances than the file holds; water dropped",
                           chunk_offset);
            }
            return std::optional<Mh2oChunk>{};
        }
        chunk.entries.push_back(std::move(*entry));
    }
    // Attributes alone do not make water: without a listed instance they are dropped with the
    // rest.
    if (!mh2o_has_instances(chunk.entries))
        return std::optional<Mh2oChunk>{};
    return std::optional<Mh2oChunk>{std::move(chunk)};
}

// ---------------------------------------------------------------- [SECTION] root tile

namespace {

// A record read from the file stream at the chunk's data start, whatever its size says.
template <typename T, typename Reader>
StreamResult<T> read_record_at(ByteStream& s, const ChunkLocation& at, Reader read) {
    s.seek(at.offset + 8);
    return read(s);
}

}  // namespace

// Required chunks are checked before anything is read, and the first error ends the parse, so a
// RootAdt is returned only when complete. The version decides which optional chunks are looked at;
// the >= tests add up, so Gen4 also reads what Gen2 and Gen3 read.
tl::expected<KindParse<RootAdt>, AdtError> parse_root_adt(ByteStream& s, const ChunkDiscovery& map,
                                                          AdtVersion version) {
    using namespace chunk_ids;
    // Only a tile lacking both chunks counts as split. With MCIN present and MTEX absent it is not
    // split, and the check below reports MTEX as missing.
    const bool split = !chunk_map_contains(map, MCIN) && !chunk_map_contains(map, MTEX);
    for (ChunkId id : {MHDR, MCNK}) {
        if (!chunk_map_contains(map, id))
            return tl::unexpected(AdtError::MissingRequiredChunk{id});
    }
    if (!split) {
        for (ChunkId id : {MCIN, MTEX}) {
            if (!chunk_map_contains(map, id))
                return tl::unexpected(AdtError::MissingRequiredChunk{id});
        }
    }

    RootAdt r;
    // Dereferenced without a test, which relies on the presence check above; MCIN below relies on
    // the one for tiles that are not split.
    const ChunkLocation& mhdr = *first_chunk(map, MHDR);
    auto header = read_record_at<MhdrChunk>(s, mhdr, read_mhdr);
    // The error carries the offset where the chunk starts, not the position at which reading
    // failed.
    if (!header)
        return tl::unexpected(AdtError::ChunkParseError{MHDR, mhdr.offset, header.error().render()});
    r.header = *header;

    if (!split) {
        const ChunkLocation& mcin = *first_chunk(map, MCIN);
        auto index = read_record_at<McinChunk>(s, mcin, read_mcin);
        if (!index)
            return tl::unexpected(AdtError::ChunkParseError{MCIN, mcin.offset, index.error().render()});
        r.mcin_entries = std::move(index->entries);
    }

    // The name, offset and placement lists.
    auto textures = take_first_chunk(s, map, MTEX, r.textures, read_string_list);
    if (!textures)
        return tl::unexpected(std::move(textures.error()));
    // Fills the lists in r directly; what comes back is tested only for failure.
    if (auto lists = read_model_lists(s, map, r); !lists)
        return tl::unexpected(std::move(lists.error()));

    auto chunks = parse_mcnk_list(s, map);
    if (!chunks)
        return tl::unexpected(std::move(chunks.error()));
    r.mcnk_chunks = std::move(*chunks);

    if (version >= AdtVersion::Gen2) {
        // A missing optional chunk is no error and leaves its member as it was.
        if (const ChunkLocation* mfbo = first_chunk(map, MFBO)) {
            auto bounds = read_record_at<MfboChunk>(s, *mfbo, read_mfbo);
            if (!bounds)
                return tl::unexpected(reader_error(bounds.error()));
            r.flight_bounds = *bounds;
        }
    }
    if (version >= AdtVersion::Gen3) {
        if (const ChunkLocation* mh2o = first_chunk(map, MH2O)) {
            // Two outcomes are kept apart: an error fails the tile, while an empty optional means
            // a tile without water.
            auto water = parse_mh2o(s, mh2o->offset, mh2o->size);
            if (!water)
                return tl::unexpected(std::move(water.error()));
            r.water = std::move(*water);
        }
        // read_u32_list runs to the end of its stream, so it cannot go through read_record_at,
        // whose stream is the whole file.
        auto flags = parse_first_chunk<std::vector<std::uint32_t>>(s, map, MTXF, read_u32_list);
        if (!flags)
            return tl::unexpected(std::move(flags.error()));
        r.texture_flags = std::move(*flags);
    }
    if (version >= AdtVersion::Gen4) {
        if (const ChunkLocation* mamp = first_chunk(map, MAMP)) {
            auto amplifier = read_record_at<MampChunk>(s, *mamp, read_mamp);
            if (!amplifier)
                return tl::unexpected(reader_error(amplifier.error()));
            r.amplifier = *amplifier;
        }
    }
    // An equality test, unlike the ones above: these chunks are read for Gen5 alone.
    if (version == AdtVersion::Gen5) {
        auto params =
            parse_first_chunk<std::vector<TextureHeightParams>>(s, map, MTXP, read_texture_params_list);
        if (!params)
            return tl::unexpected(std::move(params.error()));
        r.texture_params = std::move(*params);
        // The four blend mesh chunks are read independently; any of them may be absent, and
        // nothing here compares their contents.
        if (const ChunkLocation* at = first_chunk(map, MBMH)) {
            auto c = read_mbmh(s, *at);
            if (!c)
                return tl::unexpected(std::move(c.error()));
            r.blend_mesh_headers = std::move(*c);
        }
        if (const ChunkLocation* at = first_chunk(map, MBBB)) {
            auto c = read_mbbb(s, *at);
            if (!c)
                return tl::unexpected(std::move(c.error()));
            r.blend_mesh_bounds = std::move(*c);
        }
        if (const ChunkLocation* at = first_chunk(map, MBNV)) {
            auto c = read_mbnv(s, *at);
            if (!c)
                return tl::unexpected(std::move(c.error()));
            r.blend_mesh_vertices = std::move(*c);
        }
        if (const ChunkLocation* at = first_chunk(map, MBMI)) {
            auto c = read_mbmi(s, *at);
            if (!c)
                return tl::unexpected(std::move(c.error()));
            r.blend_mesh_indices = std::move(*c);
        }
    }
    // Records the caller's version as given; no chunk read here changes it.
    r.version = version;
    return KindParse<RootAdt>{std::move(r), {}};
}

}  // namespace qel_adt
