// Split-file parsers. A map chunk of a split file has no MCNK header: its data is only
// sub-chunks, walked one after another; a header cut off by the end of the file ends
// that chunk's walk quietly, and a later sub-chunk of an id replaces an earlier one.
#include "split_parser.hpp"

#include <algorithm>

#include "chunk_header.hpp"
#include "chunks/mcnk/subchunks.hpp"
#include "chunks/simple.hpp"
#include "root_parser.hpp"

namespace qel_adt {

namespace {

constexpr const char* LOD_WARNING = "LOD file format not yet fully implemented";

// Calls `visit(header, data_start)` for each sub-chunk of the MCNK chunk at `at`; stops
// early with the visitor's error.
template <typename Visit>
tl::expected<void, AdtError> walk_mcnk(ByteStream& s, const ChunkLocation& at, Visit&& visit) {
    std::uint64_t pos = at.offset + 8;
    const std::uint64_t end = pos + at.size;
    while (pos < end) {
        s.seek(pos);
        auto header = read_chunk_header(s);
        if (!header)
            break;
        auto visited = visit(*header, pos + 8);
        if (!visited)
            return visited;
        pos += 8 + std::uint64_t{header->size};
    }
    return {};
}

// A sub-chunk's references: u32 values from its data start up to its end or the end of
// the file, whichever comes first.
template <typename T, typename Reader>
tl::expected<T, AdtError> read_references(ByteStream& s, CopyBudget& budget, std::uint64_t data_start,
                                          std::uint32_t size, Reader read) {
    const std::uint64_t length = s.length();
    const std::uint64_t begin = std::min(data_start, length);
    const std::uint64_t end = std::min(data_start + size, length);
    if (!budget.take(end - begin))
        return tl::unexpected(budget.error());
    ByteStream sub(s.data().subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    auto record = read(sub);
    if (!record)
        return tl::unexpected(reader_error(record.error()));
    return std::move(*record);
}

// Exactly the sub-chunk's bytes (`Io` when the file ends first), charged to the budget.
tl::expected<std::span<const std::uint8_t>, AdtError> read_subchunk_bytes(ByteStream& s, CopyBudget& budget,
                                                                          std::uint64_t data_start,
                                                                          std::uint32_t size) {
    s.seek(data_start);
    auto bytes = s.read_span(size);
    if (!bytes)
        return tl::unexpected(io_error(bytes.error()));
    if (!budget.take(bytes->size()))
        return tl::unexpected(budget.error());
    return *bytes;
}

const std::vector<ChunkLocation>& mcnk_locations(const ChunkDiscovery& map) {
    static const std::vector<ChunkLocation> none;
    const auto* list = chunk_map_get(map, chunk_ids::MCNK);
    return list ? *list : none;
}

}  // namespace

tl::expected<KindParse<ObjAdt>, AdtError> read_obj_file(ByteStream& s, const ChunkDiscovery& map,
                                                        AdtVersion version) {
    using namespace chunk_ids;
    ObjAdt obj;
    if (auto lists = read_model_lists(s, map, obj); !lists)
        return tl::unexpected(std::move(lists.error()));

    // A sub-chunk may run past its map chunk, so damaged sizes could have every map chunk
    // copy the same bytes; all copies together stay within the file's size.
    CopyBudget budget(s.length());
    const auto& locations = mcnk_locations(map);
    obj.mcnks.reserve(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        ObjMcnk entry;
        entry.index = static_cast<std::uint32_t>(i);
        auto walked = walk_mcnk(
            s, locations[i], [&](const ChunkHeader& h, std::uint64_t data) -> tl::expected<void, AdtError> {
                if (h.id == MCRD) {
                    auto refs = read_references<McrdChunk>(s, budget, data, h.size, read_mcrd);
                    if (!refs)
                        return tl::unexpected(std::move(refs.error()));
                    entry.mcrd = std::move(*refs);
                } else if (h.id == MCRW) {
                    auto refs = read_references<McrwChunk>(s, budget, data, h.size, read_mcrw);
                    if (!refs)
                        return tl::unexpected(std::move(refs.error()));
                    entry.mcrw = std::move(*refs);
                }
                return {};
            });
        if (!walked)
            return tl::unexpected(std::move(walked.error()));
        obj.mcnks.push_back(std::move(entry));
    }
    obj.version = version;
    return KindParse<ObjAdt>{std::move(obj), {}};
}

tl::expected<KindParse<TexAdt>, AdtError> read_tex_file(ByteStream& s, const ChunkDiscovery& map,
                                                        AdtVersion version) {
    using namespace chunk_ids;
    TexAdt tex;
    auto textures = take_first_chunk(s, map, MTEX, tex.textures, read_string_list);
    if (!textures)
        return tl::unexpected(std::move(textures.error()));
    if (version == AdtVersion::Gen5) {
        auto params =
            parse_first_chunk<std::vector<TextureHeightParams>>(s, map, MTXP, read_texture_params_list);
        if (!params)
            return tl::unexpected(std::move(params.error()));
        tex.texture_params = std::move(*params);
    }

    CopyBudget budget(s.length());  // as for object files
    const auto& locations = mcnk_locations(map);
    tex.mcnks.reserve(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        TexMcnk entry;
        entry.index = static_cast<std::uint32_t>(i);
        auto walked = walk_mcnk(
            s, locations[i], [&](const ChunkHeader& h, std::uint64_t data) -> tl::expected<void, AdtError> {
                if (h.id != MCLY && h.id != MCAL)
                    return {};
                auto bytes = read_subchunk_bytes(s, budget, data, h.size);
                if (!bytes)
                    return tl::unexpected(std::move(bytes.error()));
                if (h.id == MCAL) {
                    entry.mcal = McalChunk{std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
                    return {};
                }
                ByteStream sub(*bytes);
                auto layers = read_mcly(sub);
                if (!layers)
                    return tl::unexpected(reader_error(layers.error()));
                entry.mcly = std::move(*layers);
                return {};
            });
        if (!walked)
            return tl::unexpected(std::move(walked.error()));
        tex.mcnks.push_back(std::move(entry));
    }
    tex.version = version;
    return KindParse<TexAdt>{std::move(tex), {}};
}

tl::expected<KindParse<LodAdt>, AdtError> read_lod_file(ByteStream&, const ChunkDiscovery&,
                                                        AdtVersion version) {
    return KindParse<LodAdt>{LodAdt{version}, {LOD_WARNING}};
}

}  // namespace qel_adt
