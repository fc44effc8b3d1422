// MH2O vertex records. The four formats differ only in which of height, uv and depth a
// vertex carries; each vertex's fields lie together.
#include <algorithm>

#include "chunks/mh2o/mh2o.hpp"

namespace qel_adt {

namespace {

// Fills a 9x9 grid with the liquid vertices of one instance. The instance's liquid_object_or_lvf
// picks a vertex type together with its reader, and one template walks the instance's window and
// calls that reader once per slot. No count is stored with the records, so the window alone
// decides how many are taken from the stream.
constexpr unsigned GRID_LAST = 8;  // rows and columns 0..8

StreamResult<UvMapEntry> read_uv(ByteStream& s) {
    UvMapEntry uv;
    Record r(s, "UvMapEntry");
    r.field("u", uv.u);
    r.field("v", uv.v);
    return r.finish(uv);
}

StreamResult<HeightDepthVertex> read_height_depth(ByteStream& s) {
    HeightDepthVertex v;
    Record r(s, "HeightDepthVertex");
    r.field("height", v.height);
    r.field("depth", v.depth);
    return r.finish(v);
}

StreamResult<HeightUvVertex> read_height_uv(ByteStream& s) {
    HeightUvVertex v;
    Record r(s, "HeightUvVertex");
    r.field("height", v.height);
    r.field_with("uv", v.uv, read_uv);
    return r.finish(v);
}

StreamResult<DepthOnlyVertex> read_depth_only(ByteStream& s) {
    DepthOnlyVertex v;
    Record r(s, "DepthOnlyVertex");
    r.field("depth", v.depth);
    return r.finish(v);
}

StreamResult<HeightUvDepthVertex> read_height_uv_depth(ByteStream& s) {
    HeightUvDepthVertex v;
    Record r(s, "HeightUvDepthVertex");
    r.field("height", v.height);
    r.field_with("uv", v.uv, read_uv);
    r.field("depth", v.depth);
    return r.finish(v);
}

template <typename V, typename Reader>
StreamResult<std::optional<Mh2oVertexData>> read_grid(ByteStream& s, const Mh2oInstance& inst, Reader read) {
    VertexGrid<V> grid{};
    // Width and height count cells, so the window has one more row and column than that: y_offset
    // 2 with height 3 covers rows 2 to 5, and y_offset 6 with height 5 is cut from 11 to 8.
    const unsigned last_row = std::min<unsigned>(unsigned{inst.y_offset} + inst.height, GRID_LAST);
    const unsigned last_col = std::min<unsigned>(unsigned{inst.x_offset} + inst.width, GRID_LAST);
    // An offset above 8 leaves the window empty: nothing is read and the grid keeps its initial
    // slots.
    if (inst.y_offset <= last_row && inst.x_offset <= last_col) {
        for (unsigned row = inst.y_offset; row <= last_row; ++row) {
            for (unsigned col = inst.x_offset; col <= last_col; ++col) {
                auto v = read(s);
                // A record that cannot be read discards the slots filled so far.
                if (!v)
                    return tl::unexpected(std::move(v.error()));
                // Slots are stored row by row, so row 2, column 3 is slot 21.
                grid[row * 9 + col] = *v;
            }
        }
    }
    return std::optional<Mh2oVertexData>{Mh2oVertexData{std::move(grid)}};
}

}  // namespace

StreamResult<std::optional<Mh2oVertexData>> read_mh2o_vertex_data(ByteStream& s,
                                                                  const Mh2oInstance& instance) {
    switch (instance.liquid_object_or_lvf) {
        case 0: return read_grid<HeightDepthVertex>(s, instance, read_height_depth);
        case 1: return read_grid<HeightUvVertex>(s, instance, read_height_uv);
        case 2: return read_grid<DepthOnlyVertex>(s, instance, read_depth_only);
        case 3: return read_grid<HeightUvDepthVertex>(s, instance, read_height_uv_depth);
        default: return std::optional<Mh2oVertexData>{};
    }
}

}  // namespace qel_adt
