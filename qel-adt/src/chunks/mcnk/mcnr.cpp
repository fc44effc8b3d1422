// MCNR: the 145 normals of a map chunk, and whatever bytes follow them.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

StreamResult<VertexNormal> read_vertex_normal(ByteStream& s) {
    VertexNormal n;
    Record r(s, "VertexNormal");
    r.field("x", n.x);
    r.field("z", n.z);
    r.field("y", n.y);
    return r.finish(n);
}

StreamResult<McnrChunk> read_mcnr(ByteStream& s) {
    McnrChunk c;
    Record r(s, "McnrChunk");
    r.items("normals", c.normals, read_vertex_normal);
    r.items_to_end("padding", c.padding, read_le<std::uint8_t>, 1);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
