// Records of the MH2O water chunk: per map chunk a header, its liquid instances and
// attributes, and each instance's vertex records in one of four formats.
#pragma once

#include <cstdint>

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

inline constexpr std::size_t MH2O_HEADER_COUNT = 256;
inline constexpr std::size_t MH2O_INSTANCE_SIZE = 24;

StreamResult<Mh2oHeader> read_mh2o_header(ByteStream& s);
StreamResult<Mh2oAttributes> read_mh2o_attributes(ByteStream& s);
StreamResult<Mh2oInstance> read_mh2o_instance(ByteStream& s);

// Reads the vertex records of one instance at the stream's position into the grid of
// `format` (0..3): every slot from (y_offset, x_offset) to the window's last row and
// column, clamped to the 9x9 grid. Returns nothing for any other format.
StreamResult<std::optional<Mh2oVertexData>> read_mh2o_vertex_data(ByteStream& s,
                                                                  const Mh2oInstance& instance);

}  // namespace qel_adt
