// MCLV: the 145 per-vertex colour words of a map chunk.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<MclvChunk> read_mclv(ByteStream& s) {
    MclvChunk c;
    Record r(s, "MclvChunk");
    r.field("colors", c.colors);
    return r.finish(c);
}

}  // namespace qel_adt
