// Readers of the records a map chunk's sub-chunks hold. Each parses a buffer holding
// exactly the bytes read for its sub-chunk, through a stream over that buffer.
#pragma once

#include <cstdint>

#include "byte_stream.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

StreamResult<McvtChunk> read_mcvt(ByteStream& s);
StreamResult<VertexNormal> read_vertex_normal(ByteStream& s);
StreamResult<McnrChunk> read_mcnr(ByteStream& s);
StreamResult<MclyLayer> read_mcly_layer(ByteStream& s);
StreamResult<MclyChunk> read_mcly(ByteStream& s);
StreamResult<McrfChunk> read_mcrf(ByteStream& s);
// From the position to the end of the stream it is given.
StreamResult<McrdChunk> read_mcrd(ByteStream& s);
StreamResult<McrwChunk> read_mcrw(ByteStream& s);
StreamResult<McshChunk> read_mcsh(ByteStream& s);
StreamResult<MccvChunk> read_mccv(ByteStream& s);
StreamResult<MclvChunk> read_mclv(ByteStream& s);
StreamResult<SoundEmitter> read_sound_emitter(ByteStream& s);
StreamResult<McseChunk> read_mcse(ByteStream& s);
// The legacy liquid body; `mcnk_flags` gives the liquid kind. Fails on an implausible
// height range.
StreamResult<MclqChunk> read_mclq(ByteStream& s, std::uint32_t mcnk_flags);

}  // namespace qel_adt
