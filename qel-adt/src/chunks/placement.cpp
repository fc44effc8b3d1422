// Placement records; no field is checked, the terrain builder interprets them.
#include "chunks/placement.hpp"

namespace qel_adt {

namespace {

// Reads the lists of placed models. read_mddf and read_modf each repeat a single-record reader
// until the stream ends, as no count is stored. The two sizes describe the same records as those
// readers, so a field added to a reader needs its size changed too.
constexpr std::size_t DOODAD_PLACEMENT_SIZE = 36;
constexpr std::size_t WMO_PLACEMENT_SIZE = 64;

}  // namespace

StreamResult<DoodadPlacement> read_doodad_placement(ByteStream& s) {
    DoodadPlacement p;
    Record r(s, "DoodadPlacement");
    r.field("name_id", p.name_id);
    r.field("unique_id", p.unique_id);
    r.field("position", p.position);
    r.field("rotation", p.rotation);
    r.field("scale", p.scale);
    r.field("flags", p.flags);
    return r.finish(p);
}

StreamResult<WmoPlacement> read_wmo_placement(ByteStream& s) {
    WmoPlacement p;
    Record r(s, "WmoPlacement");
    r.field("name_id", p.name_id);
    r.field("unique_id", p.unique_id);
    r.field("position", p.position);
    r.field("rotation", p.rotation);
    r.field("extents_min", p.extents_min);
    r.field("extents_max", p.extents_max);
    r.field("flags", p.flags);
    r.field("doodad_set", p.doodad_set);
    r.field("name_set", p.name_set);
    r.field("scale", p.scale);
    return r.finish(p);
}

StreamResult<MddfChunk> read_mddf(ByteStream& s) {
    MddfChunk c;
    Record r(s, "MddfChunk");
    // The record count follows from the data length: 72 bytes hold two doodad placements.
    r.items_to_end("placements", c.placements, read_doodad_placement, DOODAD_PLACEMENT_SIZE);
    // The chunk is an argument here, not a returned name, so it needs std::move to hand its list
    // over.
    return r.finish(std::move(c));
}

StreamResult<ModfChunk> read_modf(ByteStream& s) {
    ModfChunk c;
    Record r(s, "ModfChunk");
    r.items_to_end("placements", c.placements, read_wmo_placement, WMO_PLACEMENT_SIZE);
    return r.finish(std::move(c));
}

}  // namespace qel_adt
