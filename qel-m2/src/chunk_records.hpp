// Readers of the side chunks of a chunked model, one per chunk id, each over the
// chunk's own bounded reader.
#pragma once

#include <cstdint>
#include <vector>

#include "chunk_reader.hpp"
#include "qel_m2/chunk_records.hpp"
#include "qel_m2/error.hpp"

namespace qel_m2 {

Result<DetlChunk> read_detl_chunk(ChunkReader& reader);
Result<NerfChunk> read_nerf_chunk(ChunkReader& reader);
// version is the digit of the chunk id: 1, 2 or 3.
Result<WfvChunk> read_wfv_chunk(ChunkReader& reader, std::uint32_t version);
Result<PfdcChunk> read_pfdc_chunk(ChunkReader& reader);
Result<PabcChunk> read_pabc_chunk(ChunkReader& reader);
Result<Pgd1Chunk> read_pgd1_chunk(ChunkReader& reader);
// GPID and RPID: size / 4 u32 values.
Result<std::vector<std::uint32_t>> read_u32_list_chunk(ChunkReader& reader);
// DBOC and AFRA: the whole payload.
Result<std::vector<std::uint8_t>> read_raw_chunk(ChunkReader& reader);
Result<PsbcChunk> read_psbc_chunk(ChunkReader& reader);
Result<PedcChunk> read_pedc_chunk(ChunkReader& reader);
Result<EdgfChunk> read_edgf_chunk(ChunkReader& reader);
Result<PadcChunk> read_padc_chunk(ChunkReader& reader);
Result<PcolChunk> read_pcol_chunk(ChunkReader& reader);
Result<TxacChunk> read_txac_chunk(ChunkReader& reader);
Result<DpivChunk> read_dpiv_chunk(ChunkReader& reader);
// EXPT is version 1 (tagged entries), EXP2 version 2 (counted entries).
Result<ExpChunk> read_exp_chunk(ChunkReader& reader, std::uint8_t version);

Result<ExtendedAnimationMode> decode_extended_animation_mode(std::uint8_t byte);
Result<LoopBehavior> decode_loop_behavior(std::uint8_t byte);
Result<TextureBlendMode> decode_texture_blend_mode(std::uint8_t byte);

}  // namespace qel_m2
