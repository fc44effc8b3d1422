// The root tile parser: checks the chunks a root file needs, reads its header, index,
// name lists, placements and every map chunk, and, by format generation, its flight
// bounds, water, texture flags, amplifier, texture parameters and blend meshes.
#pragma once

#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "chunk_discovery.hpp"
#include "qel_adt/adt.hpp"

namespace qel_adt {

tl::expected<KindParse<RootAdt>, AdtError> parse_root_adt(ByteStream& s, const ChunkDiscovery& map, AdtVersion version);

// Every MCNK chunk in file order; the first one that fails fails the list.
tl::expected<std::vector<McnkChunk>, AdtError> parse_mcnk_list(ByteStream& s, const ChunkDiscovery& map);

// The MH2O chunk whose header lies at `chunk_offset`. Nothing when no map chunk announces
// liquid instances, or when the water's records run past the end of the file.
tl::expected<std::optional<Mh2oChunk>, AdtError> parse_mh2o(ByteStream& s, std::uint64_t chunk_offset,
                                                            std::uint32_t chunk_size);

// Whether any header announces instances (both offset and count non-zero).
bool mh2o_has_instances(const std::vector<Mh2oEntry>& entries);

}  // namespace qel_adt
