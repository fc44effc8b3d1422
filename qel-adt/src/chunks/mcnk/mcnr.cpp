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
    constexpr std::size_t normal_bytes = 3 * GRID_VALUES;
    if (s.remaining() >= normal_bytes) {
        // All normals are there: decode them in one pass (byte fields cannot fail).
        const auto bytes = *s.read_span(normal_bytes);
        for (std::size_t i = 0; i < GRID_VALUES; ++i) {
            c.normals[i] = VertexNormal{static_cast<std::int8_t>(bytes[3 * i]),
                                        static_cast<std::int8_t>(bytes[3 * i + 1]),
                                        static_cast<std::int8_t>(bytes[3 * i + 2])};
        }
    } else {
        r.items("normals", c.normals, read_vertex_normal);
    }
    r.items_to_end("padding", c.padding, read_le<std::uint8_t>, 1);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
