// MCVT: the 145 heights of a map chunk.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<McvtChunk> read_mcvt(ByteStream& s) {
    McvtChunk c;
    Record r(s, "McvtChunk");
    r.field("heights", c.heights);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
