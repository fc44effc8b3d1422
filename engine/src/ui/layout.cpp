/*
 * Computes the boxes of a tree of flex items and the order in which they are painted. The solver
 * works top down: arrange sizes a container's children, breaks them into lines and places them,
 * and place_node records a box and calls arrange again for the node's own children. Auto heights
 * come from the same arrange run without placing, so measuring and placing follow the same rules.
 * Results are stored at the index of their item. draw_order needs those results for the same
 * items, and walks the tree once to find the layers and once per layer to list its nodes.
 */
#include "engine/ui/layout.hpp"

#include <algorithm>
#include <limits>

#include <glm/common.hpp>

namespace engine::ui {

namespace {

// Stands for a length not known yet. NaN compares unequal even to itself, so test for it with
// std::isnan only.
constexpr float INDEFINITE = std::numeric_limits<float>::quiet_NaN();

float or_zero(std::optional<float> v) { return v.value_or(0.0f); }

// Items that fail this take no room: they are left out of the content sizes and of the lines.
// Absolute ones are placed separately at the end of arrange.
bool in_flow(const LayoutItem& item) {
    return item.style.display != Display::None && item.style.position_type == PositionType::Relative;
}

struct Padding {
    float left, right, top, bottom;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
};

// Percent padding refers to the containing block's width, on all four sides.
Padding resolve_padding(const Node& s, float cb_width) {
    return {or_zero(s.padding.left.resolve(cb_width)), or_zero(s.padding.right.resolve(cb_width)),
            or_zero(s.padding.top.resolve(cb_width)), or_zero(s.padding.bottom.resolve(cb_width))};
}

float clamp_max_width(const Node& s, float width, float cb_width) {
    if (std::optional<float> max = s.max_width.resolve(cb_width)) {
        return std::min(width, *max);
    }
    return width;
}

// A child's box as decided by its container, before placement.
struct Sized {
    std::uint32_t item;
    float width, height;
    bool stretch_height;  // auto cross size in a row: takes the line's height
    bool stretch_width;  // auto cross size in a column: takes the container's width
};

// Holds a view of the items, which must outlive it, and one result per item. It serves for a
// single run, since run moves the results out.
class Solver {
public:
    Solver(std::span<const LayoutItem> items) : items_(items), out_(items.size()) {}

    std::vector<LayoutResult> run(std::span<const std::uint32_t> roots, glm::vec2 viewport) {
        Node window;  // the implicit container of the roots
        // Absolute roots are placed against this box, so it has to be set before arrange.
        current_parent_box_ = {glm::vec2(0.0f), viewport};
        std::vector<std::uint32_t> list;
        for (std::uint32_t r : roots) {
            if (r < items_.size()) {
                list.push_back(r);
            }
        }
        arrange(window, list, glm::vec2(0.0f), viewport.x, viewport.y, true);
        return std::move(out_);
    }

private:
    // Max-content border-box width, for auto widths.
    float max_content_width(std::uint32_t i, float cb_width, int depth) {
        const LayoutItem& item = items_[i];
        const Node& s = item.style;
        if (std::optional<float> w = s.width.resolve(cb_width)) {
            return *w;
        }
        Padding pad = resolve_padding(s, cb_width);
        float inner = 0.0f;
        // A node with content of its own is measured by that alone; its children do not add to its
        // size.
        if (item.content_size) {
            inner = item.content_size->x;
        } else if (depth < MAX_DEPTH) {
            bool row = s.flex_direction == FlexDirection::Row;
            // The gap lies inside the width being sought, so there is no base yet to resolve it
            // against.
            float gap = or_zero(s.column_gap.resolve(INDEFINITE));
            int count = 0;
            for (std::uint32_t c : item.children) {
                if (c >= items_.size() || !in_flow(items_[c])) {
                    continue;
                }
                float w = max_content_width(c, INDEFINITE, depth + 1);
                // A row adds up its children as if it never wrapped, a column takes the widest.
                // Children of 30, 50 and 20 with a gap of 10 give 120 in a row and 50 in a column.
                // `count` skips children out of flow, so they bring no gap.
                inner = row ? inner + w + (count > 0 ? gap : 0.0f) : std::max(inner, w);
                ++count;
            }
        }
        return clamp_max_width(s, inner + pad.horizontal(), cb_width);
    }

    // Border-box height of a node laid out at border-box `width`.
    float height_for_width(std::uint32_t i, float width, float cb_width, float cb_height, int depth) {
        const LayoutItem& item = items_[i];
        const Node& s = item.style;
        if (std::optional<float> h = s.height.resolve(cb_height)) {
            return *h;
        }
        Padding pad = resolve_padding(s, cb_width);
        float inner = 0.0f;
        if (item.content_size) {
            inner = item.content_size->y;
        } else if (depth < MAX_DEPTH) {
            // Measures only: with `place` false nothing is written to the results and the origin
            // does not matter. The width has to be final here, since it decides where a wrapping
            // row breaks and so how tall it gets.
            inner = arrange(s, item.children, glm::vec2(0.0f), std::max(0.0f, width - pad.horizontal()),
                            INDEFINITE, false, depth + 1)
                        .y;
        }
        return inner + pad.vertical();
    }

    // Lays out `children` as flex items of a container styled `s` whose content box
    // starts at `origin` and measures `inner_w` × `inner_h` (NAN: not known yet).
    // Returns the content's size; places the children only when `place` is set.
    glm::vec2 arrange(const Node& s, std::span<const std::uint32_t> children, glm::vec2 origin, float inner_w,
                      float inner_h, bool place, int depth = 0) {
        const bool row = s.flex_direction == FlexDirection::Row;
        // Gaps follow the axes: in a row column_gap separates the items of a line and row_gap the
        // lines; in a column they swap roles.
        const float main_gap = or_zero((row ? s.column_gap : s.row_gap).resolve(row ? inner_w : inner_h));
        const float cross_gap = or_zero((row ? s.row_gap : s.column_gap).resolve(row ? inner_h : inner_w));
        const float inner_main = row ? inner_w : inner_h;
        const float inner_cross = row ? inner_h : inner_w;

        std::vector<Sized> sized;
        for (std::uint32_t c : children) {
            if (c >= items_.size() || !in_flow(items_[c])) {
                continue;
            }
            sized.push_back(size_child(c, s, inner_w, inner_h, depth));
        }

        // Break into lines.
        struct Line {
            std::size_t begin, end;
            float main = 0.0f, cross = 0.0f;
        };
        std::vector<Line> lines;
        // With the main size unknown there is nothing to break against, so all items go on one
        // line.
        const bool wrap = s.flex_wrap == FlexWrap::Wrap && !std::isnan(inner_main);
        for (std::size_t k = 0; k < sized.size(); ++k) {
            float m = row ? sized[k].width : sized[k].height;
            float x = row ? sized[k].height : sized[k].width;
            // The item that opens a line stays on it even if it is too long. The 0.001 keeps
            // rounding errors from breaking a line that just fits. With 100 of room and a gap of
            // 10, items of 40 and 50 fill a line exactly, and a third of 30 would reach 140, so it
            // starts the next.
            if (lines.empty() || (wrap && lines.back().end > lines.back().begin &&
                                  lines.back().main + main_gap + m > inner_main + 0.001f)) {
                lines.push_back({k, k, 0.0f, 0.0f});
            }
            Line& line = lines.back();
            line.main += (line.end > line.begin ? main_gap : 0.0f) + m;
            line.cross = std::max(line.cross, x);
            line.end = k + 1;
        }
        // A single line fills a container whose cross size is known.
        if (lines.size() == 1 && s.flex_wrap == FlexWrap::NoWrap && !std::isnan(inner_cross)) {
            // Otherwise Center, End and Stretch would work against the largest child instead of
            // the container.
            lines[0].cross = inner_cross;
        }

        glm::vec2 content(0.0f);
        float content_main = 0.0f, content_cross = 0.0f;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            content_main = std::max(content_main, lines[l].main);
            content_cross += (l > 0 ? cross_gap : 0.0f) + lines[l].cross;
        }
        content = row ? glm::vec2(content_main, content_cross) : glm::vec2(content_cross, content_main);

        if (place) {
            float cross_pos = 0.0f;
            for (const Line& line : lines) {
                // Items neither grow nor shrink along the main axis, so the rest goes to
                // justify_content: 200 of room and a line of 120 leave 80, and the line starts at
                // 40 for Center and 80 for End. An overlong line makes this negative and then
                // sticks out on both sides or at the start.
                float free = std::isnan(inner_main) ? 0.0f : inner_main - line.main;
                float main_pos = s.justify_content == JustifyContent::Center ? free / 2.0f
                                 : s.justify_content == JustifyContent::End  ? free
                                                                             : 0.0f;
                for (std::size_t k = line.begin; k < line.end; ++k) {
                    Sized& z = sized[k];
                    // Stretching waits until here because the line's cross size is known only
                    // after all its items are measured.
                    if (row && z.stretch_height) {
                        z.height = line.cross;
                    }
                    if (!row && z.stretch_width) {
                        // The maximum is applied again, or the line's size would undo the clamp
                        // made in size_child.
                        z.width = clamp_max_width(items_[z.item].style, line.cross, inner_w);
                    }
                    float m = row ? z.width : z.height;
                    float x = row ? z.height : z.width;
                    // In a line of 100, an item of 40 is moved by 30 for Center and by 60 for End.
                    float offset = s.align_items == AlignItems::Center ? (line.cross - x) / 2.0f
                                   : s.align_items == AlignItems::End  ? line.cross - x
                                                                       : 0.0f;
                    glm::vec2 at = row ? glm::vec2(main_pos, cross_pos + offset)
                                       : glm::vec2(cross_pos + offset, main_pos);
                    const Node& cs = items_[z.item].style;
                    // Moves this box alone: main_pos advances by the unshifted size, so the
                    // siblings stay where they are.
                    at.x += relative_shift(cs.left, cs.right, inner_w);
                    at.y += relative_shift(cs.top, cs.bottom, inner_h);
                    // The width passed here is the one size_child used, so padding percentages
                    // resolve to the same values as when the height was measured.
                    place_node(z.item, origin + at, glm::vec2(z.width, z.height), inner_w, depth);
                    main_pos += m + main_gap;
                }
                cross_pos += line.cross + cross_gap;
            }
            // Runs after the in-flow children; place_node has restored current_parent_box_ by
            // then, so it is this container's box again.
            for (std::uint32_t c : children) {
                if (c < items_.size() && items_[c].style.display != Display::None &&
                    items_[c].style.position_type == PositionType::Absolute) {
                    place_absolute(c, origin, depth);
                }
            }
        }
        return content;
    }

    // The start side wins when both are set. An end offset pushes the other way: right = 10 moves
    // the box by -10.
    static float relative_shift(Val start, Val end, float base) {
        if (std::optional<float> v = start.resolve(base)) {
            return *v;
        }
        if (std::optional<float> v = end.resolve(base)) {
            return -*v;
        }
        return 0.0f;
    }

    // Settles the width first, clamp included, because an auto height depends on it. An auto width
    // fills the container in a stretching column and otherwise comes from the content, capped to
    // the container only in a column; in a row it may overflow or cause a wrap.
    Sized size_child(std::uint32_t c, const Node& parent, float inner_w, float inner_h, int depth) {
        const Node& cs = items_[c].style;
        const bool row = parent.flex_direction == FlexDirection::Row;
        const bool stretch = parent.align_items == AlignItems::Stretch;
        Sized z{c, 0.0f, 0.0f, false, false};
        if (std::optional<float> w = cs.width.resolve(inner_w)) {
            z.width = *w;
        } else if (!row && stretch && !std::isnan(inner_w)) {
            z.width = inner_w;
            z.stretch_width = true;
        } else {
            z.width = max_content_width(c, inner_w, depth + 1);
            if (!row && !std::isnan(inner_w)) {
                z.width = std::min(z.width, inner_w);  // fit-content across a column
            }
        }
        z.width = clamp_max_width(cs, z.width, inner_w);
        z.height = height_for_width(c, z.width, inner_w, inner_h, depth + 1);
        // The height measured above still counts towards the line's cross size; arrange replaces
        // it afterwards.
        z.stretch_height = row && stretch && !cs.height.resolve(inner_h);
        return z;
    }

    void place_absolute(std::uint32_t c, glm::vec2 origin, int depth) {
        // Offsets count from the parent's padding box, which for us (no borders) is its border box.
        const Node& cs = items_[c].style;
        const Rect& pbox = current_parent_box_;
        float box_w = pbox.size().x;
        float box_h = pbox.size().y;
        std::optional<float> l = cs.left.resolve(box_w), r = cs.right.resolve(box_w);
        std::optional<float> t = cs.top.resolve(box_h), b = cs.bottom.resolve(box_h);
        float w;
        if (std::optional<float> ew = cs.width.resolve(box_w)) {
            w = *ew;
        } else if (l && r) {
            // Two opposite offsets fix an auto size: a box 300 wide with left 20 and right 50
            // leaves 230.
            w = std::max(0.0f, box_w - *l - *r);
        } else {
            w = max_content_width(c, box_w, depth + 1);
        }
        w = clamp_max_width(cs, w, box_w);
        float h;
        if (std::optional<float> eh = cs.height.resolve(box_h)) {
            h = *eh;
        } else if (t && b) {
            h = std::max(0.0f, box_h - *t - *b);
        } else {
            h = height_for_width(c, w, box_w, box_h, depth + 1);
        }
        // left wins over right, and with neither the box sits at the start of the parent's content
        // box. For a parent ending at 400, right = 50 and a width of 80 give x = 270. The y axis
        // works alike.
        float x = l ? pbox.min.x + *l : r ? pbox.max.x - *r - w : origin.x;
        float y = t ? pbox.min.y + *t : b ? pbox.max.y - *b - h : origin.y;
        place_node(c, glm::vec2(x, y), glm::vec2(w, h), box_w, depth);
    }

    void place_node(std::uint32_t i, glm::vec2 at, glm::vec2 size, float cb_width, int depth) {
        const LayoutItem& item = items_[i];
        Padding pad = resolve_padding(item.style, cb_width);
        LayoutResult& r = out_[i];
        r.rect = {at, at + size};
        r.content = {at + glm::vec2(pad.left, pad.top), at + size - glm::vec2(pad.right, pad.bottom)};
        r.visible = true;
        // The box is already recorded, so a node at the limit still gets its place and only its
        // children are dropped.
        if (depth >= MAX_DEPTH) {
            return;
        }
        // Absolute children are placed against this node's box, and the caller's box must be back
        // before its remaining children are placed.
        Rect saved = current_parent_box_;
        current_parent_box_ = r.rect;
        // Padding larger than the box puts content.max before content.min, so the size is floored
        // at 0: a width of 10 with 8 on each side runs from 8 to 2.
        arrange(item.style, item.children, r.content.min, std::max(0.0f, r.content.size().x),
                std::max(0.0f, r.content.size().y), true, depth + 1);
        current_parent_box_ = saved;
    }

    // Trees deeper than this (or cyclic input) are cut off rather than overflow the stack.
    static constexpr int MAX_DEPTH = 64;

    std::span<const LayoutItem> items_;
    std::vector<LayoutResult> out_;
    // Border box of the node whose children are being placed; measuring does not read it.
    Rect current_parent_box_{};
};

}  // namespace

Rect Rect::intersect(const Rect& o) const {
    Rect r{glm::max(min, o.min), glm::min(max, o.max)};
    // Disjoint rects would come out inverted; raising max to min gives one of zero size instead.
    // Spans 0 to 10 and 20 to 30 yield 20 to 20.
    r.max = glm::max(r.max, r.min);
    return r;
}

std::vector<LayoutResult> compute_layout(std::span<const LayoutItem> items,
                                         std::span<const std::uint32_t> roots, glm::vec2 viewport) {
    Solver solver(items);
    return solver.run(roots, viewport);
}

std::vector<DrawEntry> draw_order(std::span<const LayoutItem> items, std::span<const std::uint32_t> roots,
                                  std::span<const LayoutResult> layout, glm::vec2 viewport) {
    struct Layer {
        std::int32_t z;
        std::size_t order;
        std::uint32_t item;
        Rect clip;
    };
    std::vector<Layer> layers;
    const Rect window{glm::vec2(0.0f), viewport};

    // First pass: find the layers with the clip each one inherits.
    std::size_t order = 0;
    auto find_layers = [&](auto& self, std::uint32_t i, Rect clip, bool is_root, int depth) -> void {
        // The limit agrees with MAX_DEPTH, as place_node still places nodes at depth 64. A node
        // that is not visible takes its whole subtree with it.
        if (i >= items.size() || i >= layout.size() || !layout[i].visible || depth > 64) {
            return;
        }
        const LayoutItem& item = items[i];
        if (is_root || item.global_z) {
            // The clip comes from the ancestors, so an item with its own global_z is still cut by
            // them; its own overflow affects only its children.
            layers.push_back({item.global_z.value_or(0), order, i, clip});
        }
        // Counts the visited nodes parent first, which gives layers of equal z their tree order.
        ++order;
        Rect inner = item.style.overflow == Overflow::Clip ? clip.intersect(layout[i].rect) : clip;
        for (std::uint32_t c : item.children) {
            self(self, c, inner, false, depth + 1);
        }
    };
    for (std::uint32_t r : roots) {
        find_layers(find_layers, r, window, true, 0);
    }
    // A layer at -1 comes before a root without global_z, which counts as 0. A nested layer at 0
    // comes after its own root but before the next root.
    std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) {
        return a.z != b.z ? a.z < b.z : a.order < b.order;
    });

    std::vector<DrawEntry> out;
    auto paint = [&](auto& self, std::uint32_t i, Rect clip, bool layer_start, int depth) -> void {
        if (i >= items.size() || i >= layout.size() || !layout[i].visible || depth > 64) {
            return;
        }
        const LayoutItem& item = items[i];
        // layer_start lets the layer's own item through; without it that item would be skipped
        // here as well and never listed.
        if (item.global_z && !layer_start) {
            return;  // painted with its own layer
        }
        if (!clip.empty()) {
            out.push_back({i, clip});
        }
        Rect inner = item.style.overflow == Overflow::Clip ? clip.intersect(layout[i].rect) : clip;
        for (std::uint32_t c : item.children) {
            self(self, c, inner, false, depth + 1);
        }
    };
    for (const Layer& layer : layers) {
        paint(paint, layer.item, layer.clip, true, 0);
    }
    return out;
}

}  // namespace engine::ui
