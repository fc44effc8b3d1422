// The decoded records of an ADT file: map chunks with their sub-chunks, placements,
// water, blend meshes and the small tile-level chunks. Plain data, stored as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace qel_adt {

// ---------------------------------------------------------------- map chunk header

struct McnkFlags {
    std::uint32_t value = 0;  // 0x8/0x10/0x20 liquid kind, 0x40 MCCV, 0x200 scan for MCVT/MCNR
};

// The 128-byte header of a map chunk. Sub-chunk offsets count from the MCNK chunk's id.
struct McnkHeader {
    McnkFlags flags;
    std::uint32_t index_x = 0;
    std::uint32_t index_y = 0;
    std::uint32_t n_layers = 0;
    std::uint32_t n_doodad_refs = 0;
    std::array<std::uint8_t, 8> multipurpose_field{};  // MCVT offset, MCNR offset (u32 each)
    std::uint32_t ofs_layer = 0;
    std::uint32_t ofs_refs = 0;
    std::uint32_t ofs_alpha = 0;
    std::uint32_t size_alpha = 0;
    std::uint32_t ofs_shadow = 0;
    std::uint32_t size_shadow = 0;
    std::uint32_t area_id = 0;
    std::uint32_t n_map_obj_refs = 0;
    std::uint16_t holes_low_res = 0;  // 4x4 hole mask
    std::uint16_t unknown_but_used = 0;
    std::array<std::uint8_t, 8> pred_tex{};
    std::array<std::uint8_t, 8> no_effect_doodad{};
    std::array<std::uint8_t, 8> unknown_8bytes{};
    std::uint32_t ofs_snd_emitters = 0;  // 0 when the file value is >= 0x100000
    std::uint32_t n_snd_emitters = 0;  // 0 when the file value is >= 0x10000
    std::uint32_t ofs_liquid = 0;  // 0 when the file value is >= 0x100000
    std::uint32_t size_liquid = 0;  // 0 when the file value is >= 0x100000
    std::array<float, 3> position{};  // chunk corner in game coordinates, file order
    std::uint32_t ofs_mccv = 0;  // 0 when the file value is >= 0x1000000
    std::uint32_t ofs_mclv = 0;  // 0 when the file value is >= 0x1000000
    std::uint32_t unused = 0;  // 0 when the file value is >= 0x1000000

    std::uint32_t mcvt_offset() const;
    std::uint32_t mcnr_offset() const;
    // Whether MCVT lies at `mcvt_offset()` (flag 0x200 clear, offset in 1..=0x3FFFF).
    bool has_mcvt_offset() const;
    bool has_mcnr_offset() const;
    // Flag 0x40 set and a non-zero `ofs_mccv`.
    bool has_mccv() const;
};

// ---------------------------------------------------------------- map chunk sub-chunks
// The 145-value grids hold 9 outer then 8 inner points per row pair, in file order.

inline constexpr std::size_t GRID_VALUES = 145;

struct McvtChunk {
    std::array<float, GRID_VALUES> heights{};
};

struct VertexNormal {
    std::int8_t x = 0;
    std::int8_t z = 0;
    std::int8_t y = 0;
};

struct McnrChunk {
    std::array<VertexNormal, GRID_VALUES> normals{};
    std::vector<std::uint8_t> padding;  // bytes after the 435 bytes of normals
};

struct MclyFlags {
    std::uint32_t value = 0;
};

struct MclyLayer {
    std::uint32_t texture_id = 0;  // index into the tile's texture names
    MclyFlags flags{};
    std::uint32_t offset_in_mcal = 0;  // byte offset of this layer's alpha map in MCAL
    std::uint32_t effect_id = 0;
};

struct MclyChunk {
    std::vector<MclyLayer> layers;
};

struct McrfChunk {
    std::vector<std::uint32_t> references;
};

struct McrdChunk {
    std::vector<std::uint32_t> doodad_refs;
};

struct McrwChunk {
    std::vector<std::uint32_t> wmo_refs;
};

struct McalChunk {
    std::vector<std::uint8_t> data;  // alpha-map bytes as stored
};

struct McshChunk {
    std::array<std::uint8_t, 512> shadow_map{};
};

struct VertexColor {
    std::uint8_t b = 0;
    std::uint8_t g = 0;
    std::uint8_t r = 0;
    std::uint8_t a = 0;
};

struct MccvChunk {
    std::array<VertexColor, GRID_VALUES> colors{};
};

struct MclvChunk {
    std::array<std::uint32_t, GRID_VALUES> colors{};
};

struct SoundEmitter {
    std::uint32_t sound_entry_id = 0;
    std::array<float, 3> position{};
    std::array<float, 3> size_min{};
};

struct McseChunk {
    std::vector<SoundEmitter> emitters;
};

struct LiquidVertex {
    std::array<std::uint8_t, 4> union_data{};  // kept, not interpreted
    float height = 0;
};

// Legacy liquid of a map chunk. min/max are finite, within +-10000 and ordered.
struct MclqChunk {
    float min_height = 0;
    float max_height = 0;
    std::uint8_t kind = 0;  // 0 water, 1 ocean, 2 magma, 3 slime (from MCNK flags)
    std::vector<LiquidVertex> vertices;  // 81, the 9x9 grid row by row
    std::array<std::uint8_t, 64> tiles{};  // the 8x8 cell grid row by row
};

// One map chunk: its header and whichever sub-chunks it carries.
struct McnkChunk {
    McnkHeader header;
    std::optional<McvtChunk> mcvt;
    std::optional<McnrChunk> mcnr;
    std::optional<MclyChunk> mcly;
    std::optional<McrfChunk> mcrf;
    std::optional<McrdChunk> mcrd;
    std::optional<McrwChunk> mcrw;
    std::optional<McalChunk> mcal;
    std::optional<McshChunk> mcsh;
    std::optional<MccvChunk> mccv;
    std::optional<MclvChunk> mclv;
    std::optional<McseChunk> mcse;
    std::optional<MclqChunk> mclq;
};

// ---------------------------------------------------------------- placements

struct DoodadPlacement {
    std::uint32_t name_id = 0;  // index into the MMID offsets
    std::uint32_t unique_id = 0;
    std::array<float, 3> position{};  // mirrored tile coordinates, file order
    std::array<float, 3> rotation{};  // degrees, file order
    std::uint16_t scale = 0;  // 1024 = 1.0
    std::uint16_t flags = 0;

    // `scale` / 1024 in single precision.
    float scale_factor() const { return static_cast<float>(scale) * 0.0009765625f; }
};

struct WmoPlacement {
    std::uint32_t name_id = 0;  // index into the MWID offsets
    std::uint32_t unique_id = 0;
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};
    std::array<float, 3> extents_min{};
    std::array<float, 3> extents_max{};
    std::uint16_t flags = 0;
    std::uint16_t doodad_set = 0;
    std::uint16_t name_set = 0;
    std::uint16_t scale = 0;
};

struct MddfChunk {
    std::vector<DoodadPlacement> placements;
};

struct ModfChunk {
    std::vector<WmoPlacement> placements;
};

// ---------------------------------------------------------------- tile-level chunks

// Offsets of the tile's chunks as stored; the reader finds chunks by scanning instead.
struct MhdrChunk {
    std::uint32_t flags = 0;
    std::uint32_t mcin_offset = 0;
    std::uint32_t mtex_offset = 0;
    std::uint32_t mmdx_offset = 0;
    std::uint32_t mmid_offset = 0;
    std::uint32_t mwmo_offset = 0;
    std::uint32_t mwid_offset = 0;
    std::uint32_t mddf_offset = 0;
    std::uint32_t modf_offset = 0;
    std::uint32_t mfbo_offset = 0;
    std::uint32_t mh2o_offset = 0;
    std::uint32_t mtxf_offset = 0;
    std::uint32_t unused1 = 0;
    std::uint32_t unused2 = 0;
    std::uint32_t unused3 = 0;
    std::uint32_t unused4 = 0;
};

struct McinEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    std::uint32_t async_id = 0;
};

struct McinChunk {
    std::vector<McinEntry> entries;  // always 256
};

struct MfboChunk {
    std::array<std::int16_t, 9> max_plane{};
    std::array<std::int16_t, 9> min_plane{};
};

struct MampChunk {
    std::uint32_t amplifier = 0;
};

struct TextureHeightParams {
    std::uint32_t flags = 0;
    float height_scale = 0;
    float height_offset = 0;
    std::uint32_t padding = 0;
};

struct MmidChunk {
    std::vector<std::uint32_t> offsets;  // byte offsets into the MMDX name data
};

struct MwidChunk {
    std::vector<std::uint32_t> offsets;  // byte offsets into the MWMO name data
};

// ---------------------------------------------------------------- MH2O water

struct Mh2oHeader {
    std::uint32_t offset_instances = 0;  // from the MH2O data start
    std::uint32_t layer_count = 0;
    std::uint32_t offset_attributes = 0;
};

struct Mh2oInstance {
    std::uint16_t liquid_type = 0;
    std::uint16_t liquid_object_or_lvf = 0;  // vertex format 0..3; other values: no vertices
    float min_height_level = 0;
    float max_height_level = 0;
    std::uint8_t x_offset = 0;
    std::uint8_t y_offset = 0;
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint32_t offset_exists_bitmap = 0;
    std::uint32_t offset_vertex_data = 0;
};

struct Mh2oAttributes {
    std::uint64_t fishable = 0;
    std::uint64_t deep = 0;
};

struct UvMapEntry {
    std::uint16_t u = 0;
    std::uint16_t v = 0;
};

struct HeightDepthVertex {
    float height = 0;
    std::uint8_t depth = 0;
};

struct HeightUvVertex {
    float height = 0;
    UvMapEntry uv;
};

struct DepthOnlyVertex {
    std::uint8_t depth = 0;
};

struct HeightUvDepthVertex {
    float height = 0;
    UvMapEntry uv;
    std::uint8_t depth = 0;
};

// 9x9 vertex slots of a map chunk, slot = row * 9 + column; empty outside the instance.
template <typename V>
using VertexGrid = std::array<std::optional<V>, 81>;

// One grid per vertex format; the variant index is the format number 0..3.
using Mh2oVertexData = std::variant<VertexGrid<HeightDepthVertex>, VertexGrid<HeightUvVertex>,
                                    VertexGrid<DepthOnlyVertex>, VertexGrid<HeightUvDepthVertex>>;

struct Mh2oEntry {
    Mh2oHeader header;
    std::vector<Mh2oInstance> instances;
    std::optional<Mh2oAttributes> attributes;
    // One item per instance, in the same order.
    std::vector<std::optional<std::array<std::uint8_t, 8>>> exists_bitmaps;
    std::vector<std::optional<Mh2oVertexData>> vertex_data;
};

struct Mh2oChunk {
    std::vector<Mh2oEntry> entries;  // 256, one per map chunk
};

// ---------------------------------------------------------------- blend meshes

struct MbmhEntry {
    std::uint32_t map_object_id = 0;
    std::uint32_t texture_id = 0;
    std::uint32_t unknown = 0;
    std::uint32_t mbmi_count = 0;
    std::uint32_t mbnv_count = 0;
    std::uint32_t mbmi_start = 0;
    std::uint32_t mbnv_start = 0;
};

struct MbmhChunk {
    std::vector<MbmhEntry> entries;
};

struct MbbbEntry {
    std::uint32_t map_object_id = 0;
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};

struct MbbbChunk {
    std::vector<MbbbEntry> entries;
};

struct MbnvVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> uv{};
    std::array<std::uint8_t, 12> color{};  // three 4-byte colours, bytes in file order
};

struct MbnvChunk {
    std::vector<MbnvVertex> vertices;
};

struct MbmiChunk {
    std::vector<std::uint16_t> indices;
};

}  // namespace qel_adt
