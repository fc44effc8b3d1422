// The root tile parser: checks the chunks a root file needs, reads its header, index,
// name lists, placements and every map chunk, and, by format generation, its flight
// bounds, water, texture flags, amplifier, texture parameters and blend meshes.
#pragma once

#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "chunk_discovery.hpp"
#include "chunks/placement.hpp"
#include "chunks/simple.hpp"
#include "chunks/strings.hpp"
#include "qel_adt/adt.hpp"

namespace qel_adt {

tl::expected<KindParse<RootAdt>, AdtError> parse_root_adt(ByteStream& s, const ChunkDiscovery& map,
                                                          AdtVersion version);

// The model names, their name offsets and the placements, which root and object files
// hold alike, into `file`'s fields of those names; each list from the first chunk of its
// id, read in the order MMDX, MMID, MWMO, MWID, MDDF, MODF.
template <typename File>
tl::expected<void, AdtError> read_model_lists(ByteStream& s, const ChunkDiscovery& map, File& file) {
    using namespace chunk_ids;
    return take_first_chunk(s, map, MMDX, file.models, read_string_list)
        .and_then([&] {
            return take_first_chunk(s, map, MMID, file.model_offsets, read_mmid, &MmidChunk::offsets);
        })
        .and_then([&] { return take_first_chunk(s, map, MWMO, file.wmos, read_string_list); })
        .and_then(
            [&] { return take_first_chunk(s, map, MWID, file.wmo_offsets, read_mwid, &MwidChunk::offsets); })
        .and_then([&] {
            return take_first_chunk(s, map, MDDF, file.doodad_placements, read_mddf, &MddfChunk::placements);
        })
        .and_then([&] {
            return take_first_chunk(s, map, MODF, file.wmo_placements, read_modf, &ModfChunk::placements);
        });
}

// Every MCNK chunk in file order; the first one that fails fails the list.
tl::expected<std::vector<McnkChunk>, AdtError> parse_mcnk_list(ByteStream& s, const ChunkDiscovery& map);

// The MH2O chunk whose header lies at `chunk_offset`. Nothing when no map chunk announces
// liquid instances, or when the water's records run past the end of the file.
tl::expected<std::optional<Mh2oChunk>, AdtError> parse_mh2o(ByteStream& s, std::uint64_t chunk_offset,
                                                            std::uint32_t chunk_size);

// Whether any header announces instances (both offset and count non-zero).
bool mh2o_has_instances(const std::vector<Mh2oEntry>& entries);

}  // namespace qel_adt
