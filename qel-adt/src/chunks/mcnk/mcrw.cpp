// MCRW: world-object references of a map chunk, u32 values up to the end of the data.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<McrwChunk> read_mcrw(ByteStream& s) {
    McrwChunk c;
    Record r(s, "McrwChunk");
    r.items_to_end("wmo_refs", c.wmo_refs, read_le<std::uint32_t>, sizeof(std::uint32_t));
    return r.finish(std::move(c));
}

}  // namespace qel_adt
