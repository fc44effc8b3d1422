// The files of the split tile layout: object files (model names, placements, per-chunk
// references), texture files (texture names, per-chunk layers and alpha maps) and LOD
// files, which are recognised and not parsed.
#pragma once

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "chunk_discovery.hpp"
#include "qel_adt/adt.hpp"

namespace qel_adt {

tl::expected<KindParse<ObjAdt>, AdtError> read_obj_file(ByteStream& s, const ChunkDiscovery& map,
                                                        AdtVersion version);
tl::expected<KindParse<TexAdt>, AdtError> read_tex_file(ByteStream& s, const ChunkDiscovery& map,
                                                        AdtVersion version);
// Reads nothing; never fails.
tl::expected<KindParse<LodAdt>, AdtError> read_lod_file(ByteStream& s, const ChunkDiscovery& map,
                                                        AdtVersion version);

}  // namespace qel_adt
