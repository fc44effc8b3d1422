// MH2O liquid instances.
#include "chunks/mh2o/mh2o.hpp"

namespace qel_adt {

// Reads one liquid instance in stored field order; its two offsets are kept as read, and the root
// parser compares them with the chunk size before it follows them to bitmap and vertices.
StreamResult<Mh2oInstance> read_mh2o_instance(ByteStream& s) {
    Mh2oInstance i;
    Record r(s, "Mh2oInstance");
    r.field("liquid_type", i.liquid_type);
    r.field("liquid_object_or_lvf", i.liquid_object_or_lvf);
    r.field("min_height_level", i.min_height_level);
    r.field("max_height_level", i.max_height_level);
    r.field("x_offset", i.x_offset);
    r.field("y_offset", i.y_offset);
    r.field("width", i.width);
    r.field("height", i.height);
    r.field("offset_exists_bitmap", i.offset_exists_bitmap);
    r.field("offset_vertex_data", i.offset_vertex_data);
    return r.finish(i);
}

}  // namespace qel_adt
