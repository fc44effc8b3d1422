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
    constexpr std::size_t colour_bytes = 4 * GRID_VALUES;
    if (s.remaining() >= colour_bytes) {
        // All colours are there: decode them in one pass (byte fields cannot fail).
        const auto bytes = *s.read_span(colour_bytes);
        for (std::size_t i = 0; i < GRID_VALUES; ++i) {
            c.colors[i] = VertexColor{bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
        }
    } else {
        r.items("colors", c.colors, read_vertex_color);
    }
    return r.finish(c);
}

}  // namespace qel_adt
