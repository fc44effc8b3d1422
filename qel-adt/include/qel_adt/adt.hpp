// The ADT terrain-tile reader: `parse_adt` turns the bytes of one ADT file (a root tile,
// a split texture or object file, or a LOD file) into its records.
//
// The reader never prints; its diagnostics are spdlog records on loggers named after
// its modules ("qel_adt::root_parser", ...), or the default logger's sinks when the
// program registered no logger under that name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "qel_adt/error.hpp"
#include "qel_adt/records.hpp"

namespace qel_adt {

// The format generation that wrote a file, in order; parsers compare with `>=`.
enum class AdtVersion : std::uint8_t { Gen1Early, Gen1Late, Gen2, Gen3, Gen4, Gen5 };

// The kind of ADT file. Detection never yields Tex1 or Obj1.
enum class AdtFileType : std::uint8_t { Root, Tex0, Tex1, Obj0, Obj1, Lod };

// "Gen1Early" ... "Gen5".
std::string_view to_string(AdtVersion version);
// "Root", "Tex0", ... "Lod".
std::string_view to_string(AdtFileType kind);

// A root tile: the file that holds the tile's map chunks.
struct RootAdt {
    std::vector<McinEntry> mcin_entries;  // 256, or none for a split root
    std::vector<std::string> textures;  // MTEX names
    std::vector<std::string> models;  // MMDX names
    std::vector<std::uint32_t> model_offsets;  // MMID
    std::vector<std::string> wmos;  // MWMO names
    std::vector<std::uint32_t> wmo_offsets;  // MWID
    std::vector<DoodadPlacement> doodad_placements;
    std::vector<WmoPlacement> wmo_placements;
    std::vector<McnkChunk> mcnk_chunks;  // in file order
    std::optional<Mh2oChunk> water;
    std::optional<std::vector<std::uint32_t>> texture_flags;  // MTXF
    std::optional<std::vector<TextureHeightParams>> texture_params;  // MTXP
    std::optional<MbmhChunk> blend_mesh_headers;
    std::optional<MbbbChunk> blend_mesh_bounds;
    std::optional<MbnvChunk> blend_mesh_vertices;
    std::optional<MbmiChunk> blend_mesh_indices;
    std::optional<MampChunk> amplifier;
    MhdrChunk header;
    std::optional<MfboChunk> flight_bounds;
    AdtVersion version = AdtVersion::Gen1Early;
};

// A map chunk's references in a split object file.
struct ObjMcnk {
    std::uint32_t index = 0;  // position among the file's MCNK chunks
    McrdChunk mcrd;
    McrwChunk mcrw;
};

// A split object file: model names, placements and per-chunk references.
struct ObjAdt {
    std::vector<std::string> models;
    std::vector<std::uint32_t> model_offsets;
    std::vector<std::string> wmos;
    std::vector<std::uint32_t> wmo_offsets;
    std::vector<DoodadPlacement> doodad_placements;
    std::vector<WmoPlacement> wmo_placements;
    std::vector<ObjMcnk> mcnks;
    AdtVersion version = AdtVersion::Gen1Early;
};

// A map chunk's texture layers and alpha maps in a split texture file.
struct TexMcnk {
    std::uint32_t index = 0;
    std::optional<MclyChunk> mcly;
    std::optional<McalChunk> mcal;
};

// A split texture file: texture names and per-chunk layers.
struct TexAdt {
    std::vector<std::string> textures;
    std::optional<std::vector<TextureHeightParams>> texture_params;  // Gen5 only
    std::vector<TexMcnk> mcnks;
    AdtVersion version = AdtVersion::Gen1Early;
};

// A LOD file is recognised, not parsed.
struct LodAdt {
    AdtVersion version = AdtVersion::Gen1Early;
};

// The parsed file; `kind` always matches the alternative held.
struct ParsedAdt {
    AdtFileType kind = AdtFileType::Lod;
    std::variant<std::unique_ptr<RootAdt>, TexAdt, ObjAdt, LodAdt> file;

    // The record of its kind, or null.
    const RootAdt* root() const;
    const TexAdt* tex() const;
    const ObjAdt* obj() const;
    const LodAdt* lod() const;
};

// Parses one whole ADT file held in memory.
tl::expected<ParsedAdt, AdtError> parse_adt(std::span<const std::uint8_t> file);

}  // namespace qel_adt
