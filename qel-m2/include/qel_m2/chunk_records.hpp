// Records of the side chunks of a chunked "MD21" model. They are parsed and kept;
// nothing in the game interprets them. Offsets inside a chunk count from its payload.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qel_m2/records.hpp"

namespace qel_m2 {

// One LDV1 entry (14 bytes), stored as read.
struct LodLevel {
    float value_a = 0.0f;
    std::uint16_t value_b = 0;
    std::uint32_t value_c = 0;
    std::uint32_t value_d = 0;
};

struct DetlChunk {
    std::array<float, 3> values{};
};

struct NerfChunk {
    float value = 0.0f;
    std::uint8_t nerf_kind = 0;  // 0..3, anything else becomes 0
};

struct WfvChunk {
    std::uint8_t version = 1;  // the digit of WFV1, WFV2 or WFV3
    std::array<float, 3> base{};
    std::vector<float> extra_values;  // 0, 2 or 5 values by version
};

struct PfdcChunk {
    std::array<float, 13> floats{};
    std::uint32_t word = 0;
    std::vector<std::uint8_t> data;  // the rest of the chunk
};

struct PabcChunk {
    std::vector<std::uint16_t> values;
};

struct Pgd1Chunk {
    std::vector<std::uint16_t> values;
};

struct PsbcEntry {
    std::array<float, 7> floats{};
};

struct PsbcChunk {
    std::vector<PsbcEntry> entries;
};

struct PedcEntry {
    std::uint32_t key = 0;
    std::uint32_t tail = 0;
    std::vector<std::uint8_t> data;
};

struct PedcChunk {
    std::vector<PedcEntry> entries;
};

struct EdgfChunk {
    std::vector<float> list_a;
    std::vector<float> list_b;
};

struct PadcEntryA {  // 7 bytes
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    std::uint8_t c = 0;
};

struct PadcEntryB {  // 6 bytes
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint32_t c = 0;
};

struct PadcChunk {
    std::vector<PadcEntryA> list_a;
    std::vector<PadcEntryB> list_b;
};

struct PcolEntryC {  // 12 bytes
    std::uint32_t a = 0;
    float b = 0.0f;
    float c = 0.0f;
};

struct PcolChunk {
    std::vector<Vec3> list_a;
    std::vector<std::array<std::uint16_t, 4>> list_b;
    std::vector<PcolEntryC> list_c;
};

// f32 values located by an M2Array inside a chunk, with the locator as read.
struct Md21Array {
    std::vector<float> values;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
};

struct ChunkTrack {
    std::uint16_t interpolation = 0;  // 0..3, anything else becomes 0
    std::uint16_t global_sequence = 0;
    M2Array ranges;
    M2Array timestamps;
    Md21Array values;
};

// The three TXAC enumerations carry only the byte read; out-of-range bytes are errors.
enum class ExtendedAnimationMode : std::uint8_t {};  // 0..4
enum class LoopBehavior : std::uint8_t {};  // 0..3
enum class TextureBlendMode : std::uint8_t {};  // 0..4

struct TxacEntry {  // 168 bytes
    std::uint16_t kind = 0;  // 0..4, anything else becomes 0
    std::array<ChunkTrack, 5> tracks;
    std::array<float, 5> scalars{};
    ExtendedAnimationMode extended_animation_mode{};
    LoopBehavior loop_behavior{};
    TextureBlendMode texture_blend_mode{};
    std::uint8_t extra_byte = 0;
};

struct TxacChunk {
    std::vector<TxacEntry> entries;
};

struct DpivChunk {
    std::array<std::uint32_t, 8> header{};  // (count, offset) of lists a, b, c, d
    std::vector<Vec3> list_a;
    std::vector<Vec3> list_b;
    std::vector<std::uint16_t> list_c;
    std::vector<std::uint16_t> list_d;
};

struct ExpEntry {
    M2ParticleEmitter emitter;  // always the empty emitter
    std::uint8_t ext_byte_a = 0;
    std::uint8_t ext_byte_b = 0;
    float ext_float_a = 0.0f;
    bool ext_flag_a = false;
    bool ext_flag_b = false;
    float ext_float_b = 0.0f;
};

struct ExpParam {
    std::uint32_t word_a = 0;
    std::uint32_t word_b = 0;
    std::uint8_t param_flag = 0;
    std::array<float, 3> param_values{};
};

struct ExpChunk {
    std::uint8_t version = 1;  // 1 for EXPT, 2 for EXP2
    std::vector<ExpEntry> entries;
    std::vector<ExpParam> params;
};

}  // namespace qel_m2
