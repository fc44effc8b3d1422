// The M2 model reader's entry points: `parse_m2` for any M2 file, the legacy "MD20"
// and chunked "MD21" readers behind it, and the model they produce. The reader keeps
// no state and starts no threads; it runs on the caller's thread over bytes in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_m2/chunk_records.hpp"
#include "qel_m2/cursor.hpp"
#include "qel_m2/error.hpp"
#include "qel_m2/records.hpp"

namespace qel_m2 {

// The legacy header. Optional locators exist only for the versions or flags that carry them.
struct M2Header {
    std::array<std::uint8_t, 4> magic{};  // "MD20"
    std::uint32_t version = 0;
    M2Array name;
    std::uint32_t flags = 0;
    M2Array global_sequences;
    M2Array sequences;
    M2Array sequence_lookup;
    std::optional<M2Array> playable_sequence_lookup;  // versions 256..263
    M2Array bones;
    M2Array key_bone_lookup;
    M2Array vertices;
    M2Array views;  // count 0, offset 0 from version 264 on
    std::optional<std::uint32_t> skin_profile_count;  // version 264 and later
    M2Array colors;
    M2Array textures;
    M2Array transparency;
    std::optional<M2Array> texture_flipbooks;  // version 263 and lower
    M2Array texture_animations;
    M2Array replaceable_texture_lookup;
    M2Array materials;
    M2Array bone_lookup;
    M2Array texture_lookup;
    M2Array texture_unit_lookup;
    M2Array transparency_lookup;
    M2Array texture_animation_lookup;  // counts above 1,000,000 are stored as empty
    Vec3 bounding_box_min;
    Vec3 bounding_box_max;
    float bounding_radius = 0.0f;
    Vec3 collision_box_min;
    Vec3 collision_box_max;
    float collision_radius = 0.0f;
    M2Array collision_triangles;
    M2Array collision_vertices;
    M2Array collision_normals;
    M2Array attachments;
    M2Array attachment_lookup;
    M2Array events;
    M2Array lights;
    M2Array cameras;
    M2Array camera_lookup;
    M2Array ribbon_emitters;
    M2Array particle_emitters;
    std::optional<M2Array> bit27_array;  // version >= 260 and flag 0x08000000
    std::optional<M2Array> texture_combiner_combos;  // flag 0x00000008
    std::optional<M2Array> expansion6_array;  // expansion index 6 and later
};

// The parsed model. A legacy file fills everything but the chunk fields; a chunked
// file gives the empty model (version 276) plus the side chunks it carries.
struct M2Model {
    M2Header header;
    std::optional<std::string> name;  // UTF-8, invalid sequences replaced by U+FFFD
    std::vector<std::uint32_t> global_sequences;
    std::vector<M2Sequence> sequences;
    std::vector<std::uint16_t> sequence_lookup;
    std::vector<M2Bone> bones;
    std::vector<std::uint16_t> key_bone_lookup;
    std::vector<M2Vertex> vertices;
    std::vector<M2Texture> textures;
    std::vector<M2Material> materials;
    std::vector<M2ParticleEmitter> particle_emitters;
    std::vector<M2RibbonEmitter> ribbon_emitters;
    std::vector<M2TextureAnimation> texture_animations;
    std::vector<M2Color> colors;
    std::vector<M2Track<float>> transparency;
    std::vector<M2Event> events;
    std::vector<M2Attachment> attachments;
    std::vector<M2Camera> cameras;
    std::vector<M2Light> lights;

    // Raw copies of every keyed track, the embedded views, lookups and collision data.
    std::vector<M2TrackData> bone_track_data;
    std::vector<ModelViewData> views;
    std::vector<M2TrackData> particle_emitter_track_data;
    std::vector<M2TrackData> ribbon_emitter_track_data;
    std::vector<M2TrackData> texture_animation_track_data;
    std::vector<M2TrackData> color_track_data;
    std::vector<M2TrackData> transparency_track_data;
    std::vector<M2EventTrackData> event_track_data;
    std::vector<M2TrackData> attachment_track_data;
    std::vector<M2TrackData> camera_track_data;
    std::vector<M2TrackData> light_track_data;
    std::vector<std::uint16_t> bone_lookup;
    std::vector<std::uint16_t> texture_lookup;
    std::vector<std::uint16_t> texture_unit_lookup;
    std::vector<std::uint16_t> transparency_lookup;
    std::vector<std::uint16_t> texture_animation_lookup;
    std::vector<std::uint8_t> collision_triangles;  // 2 bytes per element
    std::vector<std::uint8_t> collision_vertices;  // 12 bytes per element
    std::vector<std::uint8_t> collision_normals;  // 12 bytes per element
    std::vector<std::uint16_t> attachment_lookup;
    std::vector<std::uint16_t> camera_lookup;

    // Side chunks of a chunked file; absent when no such chunk was met.
    std::optional<std::vector<std::uint32_t>> sfid;
    std::optional<std::vector<std::uint32_t>> afid;
    std::optional<std::vector<std::uint32_t>> txid;
    std::optional<std::vector<std::uint32_t>> bfid;
    std::optional<std::vector<LodLevel>> ldv1;
    std::optional<ExpChunk> exp;  // EXPT or EXP2, the last one wins
    std::optional<PabcChunk> pabc;
    std::optional<PadcChunk> padc;
    std::optional<WfvChunk> wfv;  // WFV1, WFV2 or WFV3, the last one wins
    std::optional<EdgfChunk> edgf;
    std::optional<std::vector<std::uint32_t>> rpid;
    std::optional<std::vector<std::uint32_t>> gpid;
    std::optional<TxacChunk> txac;
    std::optional<Pgd1Chunk> pgd1;
    std::optional<std::vector<std::uint8_t>> dboc;
    std::optional<std::vector<std::uint8_t>> afra;
    std::optional<DpivChunk> dpiv;
    std::optional<PsbcChunk> psbc;
    std::optional<PedcChunk> pedc;
    std::optional<PcolChunk> pcol;
    std::optional<PfdcChunk> pfdc;
    std::optional<std::uint32_t> pfid;
    std::optional<std::uint32_t> skid;
    std::optional<DetlChunk> detl;
    std::optional<NerfChunk> nerf;
};

// What `parse_m2` read: a legacy model or a chunked one; callers use `model` alike.
struct M2File {
    enum class Kind { Legacy, Chunked };
    Kind kind = Kind::Legacy;
    M2Model model;
};

// Expansion index 0..10 of a header version; 255 for a version the reader does not know.
std::uint8_t m2_version_to_expansion(std::uint32_t version);

// Reads the legacy header from the cursor's position (the magic) with every gate applied.
Result<M2Header> read_m2_header(Cursor& cursor);

// Reads a whole "MD20" file from position 0.
Result<M2Model> parse_m2_legacy(Cursor& cursor);

// Reads a chunked "MD21" file from position 0: the empty model plus its side chunks.
Result<M2Model> parse_m2_chunked(Cursor& cursor);

// The empty model of a chunked file: no lists, no chunk fields, header version 276.
M2Model init_m2_model();

// Any M2 file, told apart by its first four bytes ("MD20" or "MD21").
Result<M2File> parse_m2(Cursor& cursor);

}  // namespace qel_m2
