// MH2O per-chunk headers and attributes.
#include "chunks/mh2o/mh2o.hpp"

namespace qel_adt {

// Reads the two small MH2O records, header and attributes, by naming each field to a Record in
// stored order, so the order of the calls is the layout.
StreamResult<Mh2oHeader> read_mh2o_header(ByteStream& s) {
    Mh2oHeader h;
    Record r(s, "Mh2oHeader");
    r.field("offset_instances", h.offset_instances);
    r.field("layer_count", h.layer_count);
    r.field("offset_attributes", h.offset_attributes);
    return r.finish(h);
}

StreamResult<Mh2oAttributes> read_mh2o_attributes(ByteStream& s) {
    Mh2oAttributes a;
    Record r(s, "Mh2oAttributes");
    r.field("fishable", a.fishable);
    r.field("deep", a.deep);
    return r.finish(a);
}

}  // namespace qel_adt
