// MCSH: the 512-byte shadow map of a map chunk.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<McshChunk> read_mcsh(ByteStream& s) {
    McshChunk c;
    Record r(s, "McshChunk");
    r.field("shadow_map", c.shadow_map);
    return r.finish(c);
}

}  // namespace qel_adt
