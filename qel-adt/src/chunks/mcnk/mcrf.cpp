// MCRF: the map chunk's references, u32 values up to the end of the data.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<McrfChunk> read_mcrf(ByteStream& s) {
    McrfChunk c;
    Record r(s, "McrfChunk");
    r.items_to_end("references", c.references, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(c));
}

}  // namespace qel_adt
