// Model placements: MDDF (doodads) and MODF (world objects), one fixed-size record per
// placed model, read up to the end of the chunk's data.
#pragma once

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

StreamResult<DoodadPlacement> read_doodad_placement(ByteStream& s);
StreamResult<WmoPlacement> read_wmo_placement(ByteStream& s);
StreamResult<MddfChunk> read_mddf(ByteStream& s);
StreamResult<ModfChunk> read_modf(ByteStream& s);

}  // namespace qel_adt
