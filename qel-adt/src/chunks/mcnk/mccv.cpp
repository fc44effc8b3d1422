// MCCV: the 145 vertex colours of a map chunk, stored b, g, r, a.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

namespace {

StreamResult<VertexColor> read_vertex_color(ByteStream& s) {
    VertexColor c;
    Record r(s, "VertexColor");
    r.field("b", c.b);
    r.field("g", c.g);
    r.field("r", c.r);
    r.field("a", c.a);
    return r.finish(c);
}

}  // namespace

StreamResult<MccvChunk> read_mccv(ByteStream& s) {
    MccvChunk c;
    Record r(s, "MccvChunk");
    r.items("colors", c.colors, read_vertex_color);
    return r.finish(c);
}

}  // namespace qel_adt
