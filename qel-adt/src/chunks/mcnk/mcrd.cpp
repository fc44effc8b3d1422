// MCRD: doodad references of a map chunk, u32 values up to the end of the data.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<McrdChunk> read_mcrd(ByteStream& s) {
    McrdChunk c;
    Record r(s, "McrdChunk");
    r.items_to_end("doodad_refs", c.doodad_refs, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(c));
}

}  // namespace qel_adt
