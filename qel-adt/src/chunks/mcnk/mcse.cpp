// MCSE: the sound emitters of a map chunk, up to the end of the sub-chunk.
#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

namespace {

constexpr std::size_t EMITTER_SIZE = 28;

}  // namespace

StreamResult<SoundEmitter> read_sound_emitter(ByteStream& s) {
    SoundEmitter e;
    Record r(s, "SoundEmitter");
    r.field("sound_entry_id", e.sound_entry_id);
    r.field("position", e.position);
    r.field("size_min", e.size_min);
    return r.finish(e);
}

StreamResult<McseChunk> read_mcse(ByteStream& s) {
    McseChunk c;
    Record r(s, "McseChunk");
    r.items_to_end("emitters", c.emitters, read_sound_emitter, EMITTER_SIZE);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
