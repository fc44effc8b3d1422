// MCLY: the texture layers of a map chunk, up to the end of the sub-chunk.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

namespace {

constexpr std::size_t LAYER_SIZE = 16;

StreamResult<MclyFlags> read_mcly_flags(ByteStream& s) {
    MclyFlags f;
    Record r(s, "MclyFlags");
    r.field("value", f.value);
    return r.finish(f);
}

}  // namespace

StreamResult<MclyLayer> read_mcly_layer(ByteStream& s) {
    MclyLayer l;
    Record r(s, "MclyLayer");
    r.field("texture_id", l.texture_id);
    r.field_with("flags", l.flags, read_mcly_flags);
    r.field("offset_in_mcal", l.offset_in_mcal);
    r.field("effect_id", l.effect_id);
    return r.finish(l);
}

StreamResult<MclyChunk> read_mcly(ByteStream& s) {
    MclyChunk c;
    Record r(s, "MclyChunk");
    r.items_to_end("layers", c.layers, read_mcly_layer, LAYER_SIZE);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
