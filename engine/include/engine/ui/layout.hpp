// UI layout: the subset of flexbox our screens use, as plain code over a node tree.
//
// The UI systems copy the node entities into a `LayoutItem` list, call
// `compute_layout` with the window's logical size, and write the rectangles back;
// `draw_order` then gives the order in which visible nodes are painted, with the
// clip rectangle each one inherits. Nothing here touches the GPU or the world, so
// every case is tested on its own.
//
// Supported: row and column direction, wrapping, align-items start/centre/end/
// stretch, justify-content start/centre/end, row and column gaps, padding, sizes in
// px and %, max-width, absolute positioning with left/right/top/bottom offsets,
// display none, content clipping and a global drawing order. Sizes are border-box
// (a width includes the padding). Not supported: grow/shrink factors, margins,
// borders, min sizes, align-content other than packing lines at the start.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>

namespace engine::ui {

// A length: automatic, logical pixels, or a percentage of the containing block.
struct Val {
    enum class Unit : std::uint8_t { Auto, Px, Percent };
    Unit unit = Unit::Auto;
    float value = 0.0f;

    static constexpr Val automatic() { return {}; }
    static constexpr Val px(float v) { return {Unit::Px, v}; }
    static constexpr Val percent(float v) { return {Unit::Percent, v}; }

    // The length against `base` (NAN when the base is not known); nothing for Auto,
    // or for a percentage of an unknown base.
    std::optional<float> resolve(float base) const {
        switch (unit) {
            case Unit::Px: return value;
            case Unit::Percent:
                if (std::isnan(base)) {
                    return std::nullopt;
                }
                return base * value / 100.0f;
            case Unit::Auto: break;
        }
        return std::nullopt;
    }
    bool operator==(const Val&) const = default;
};

struct Edges {
    Val left = Val::px(0);
    Val right = Val::px(0);
    Val top = Val::px(0);
    Val bottom = Val::px(0);

    static constexpr Edges all(Val v) { return {v, v, v, v}; }
    // `horizontal` for left and right, `vertical` for top and bottom.
    static constexpr Edges axes(Val horizontal, Val vertical) {
        return {horizontal, horizontal, vertical, vertical};
    }
    bool operator==(const Edges&) const = default;
};

enum class Display : std::uint8_t { Flex, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class AlignItems : std::uint8_t { Stretch, Start, Center, End };
enum class JustifyContent : std::uint8_t { Start, Center, End };
enum class Overflow : std::uint8_t { Visible, Clip };

// A UI node's layout style; also the component that makes an entity a UI node.
struct Node {
    Display display = Display::Flex;
    PositionType position_type = PositionType::Relative;
    FlexDirection flex_direction = FlexDirection::Row;
    FlexWrap flex_wrap = FlexWrap::NoWrap;
    AlignItems align_items = AlignItems::Stretch;
    JustifyContent justify_content = JustifyContent::Start;
    Val left, right, top, bottom;  // absolute: offsets from the parent's edges; relative: a shift
    Val width, height;
    Val max_width;
    Edges padding;
    Val row_gap = Val::px(0);  // between rows (lines of a row, items of a column)
    Val column_gap = Val::px(0);  // between columns
    Overflow overflow = Overflow::Visible;
};

// Axis-aligned rectangle in logical pixels, y down.
struct Rect {
    glm::vec2 min{0.0f};
    glm::vec2 max{0.0f};

    glm::vec2 size() const { return max - min; }
    bool contains(glm::vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    Rect intersect(const Rect& o) const;
    bool empty() const { return max.x <= min.x || max.y <= min.y; }
    bool operator==(const Rect&) const = default;
};

// One node of the tree handed to the layout. Children are indices into the same list.
struct LayoutItem {
    Node style;
    std::optional<glm::vec2> content_size;  // measured leaf content (text), padding excluded
    std::vector<std::uint32_t> children;
    std::optional<std::int32_t> global_z;  // paints this subtree in its own layer
};

struct LayoutResult {
    Rect rect;  // border box, window coordinates
    Rect content;  // the box inside the padding
    bool visible = false;  // false under display none (the node and all below it)
};

// Lays out every tree whose root is listed, inside a window of `viewport` size.
// Roots sit in an implicit row container the size of the window. Result i belongs
// to item i; items reached from no root stay invisible.
std::vector<LayoutResult> compute_layout(std::span<const LayoutItem> items,
                                         std::span<const std::uint32_t> roots, glm::vec2 viewport);

struct DrawEntry {
    std::uint32_t item = 0;
    Rect clip;  // what the node may paint into: its clipping ancestors' boxes, intersected
};

// Visible nodes back to front. Roots and nodes with a global z start layers,
// painted in ascending z (ties in tree order, a root being z 0); within a layer,
// parents before children, siblings in order. Nodes whose clip is empty are left out.
std::vector<DrawEntry> draw_order(std::span<const LayoutItem> items, std::span<const std::uint32_t> roots,
                                  std::span<const LayoutResult> layout, glm::vec2 viewport);

}  // namespace engine::ui
