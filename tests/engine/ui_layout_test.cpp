// Layout cases of the flexbox subset, checked on rectangles without a GPU.
#include "engine/ui/layout.hpp"

#include <gtest/gtest.h>

namespace {

using namespace engine::ui;

// A tree built in the test: add() returns the new node's index.
struct Tree {
    // The whole tree lies flat in this vector, and children are indices into it, so an index stays
    // valid as more nodes are added.
    std::vector<LayoutItem> items;
    // Nodes without a parent, in the order they were added; this order also settles their
    // placement and drawing order.
    std::vector<std::uint32_t> roots;

    // The parent must be an index returned by an earlier call. Content is the measured size of a
    // leaf such as a text, and it sizes the node where the style leaves a dimension open.
    std::uint32_t add(Node style, std::optional<std::uint32_t> parent = std::nullopt,
                      std::optional<glm::vec2> content = std::nullopt) {
        auto index = static_cast<std::uint32_t>(items.size());
        items.push_back({style, content, {}, std::nullopt});
        if (parent) {
            // The parent is looked up by index after the push_back, since that may reallocate the
            // vector and would leave an earlier reference dangling.
            items[*parent].children.push_back(index);
        } else {
            roots.push_back(index);
        }
        return index;
    }
    // Computes afresh from the current items, so a test may edit them first; result i belongs to
    // item i.
    std::vector<LayoutResult> layout(glm::vec2 viewport = {800, 600}) {
        return compute_layout(items, roots, viewport);
    }
};

Node sized(float w, float h) {
    Node n;
    n.width = Val::px(w);
    n.height = Val::px(h);
    return n;
}

// Takes a width and height rather than a far corner, so the expected numbers read like the styles.
void expect_rect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.min.x, x);
    EXPECT_FLOAT_EQ(r.min.y, y);
    EXPECT_FLOAT_EQ(r.size().x, w);
    EXPECT_FLOAT_EQ(r.size().y, h);
}

// Of the 120 high window 120 - 52 = 68 is free, so the first child starts at 34 and the second at
// 34 + 20 + 14 = 68. Across, each child is centred by itself: (480 - 100) / 2 = 190 and (480 -
// 400) / 2 = 40.
TEST(UiLayout, ColumnCentresChildrenWithRowGap) {
    Tree t;
    Node root;
    root.width = Val::percent(100);
    root.height = Val::percent(100);
    root.flex_direction = FlexDirection::Column;
    root.align_items = AlignItems::Center;
    root.justify_content = JustifyContent::Center;
    root.row_gap = Val::px(14);
    auto r = t.add(root);
    auto a = t.add(Node{}, r, glm::vec2(100, 20));  // a text of 100 × 20
    auto b = t.add(sized(400, 18), r);
    auto out = t.layout({480, 120});
    expect_rect(out[r].rect, 0, 0, 480, 120);
    // Content is 20 + 14 + 18 = 52 high, centred in 120.
    expect_rect(out[a].rect, 190, 34, 100, 20);
    expect_rect(out[b].rect, 40, 68, 400, 18);
}

// Stretching would make each child 400 wide; the caps cut that to 150 and to 50 % of 400 = 200,
// and only the uncapped child fills the column. The content width of 40 plays no part, while its
// height of 20 sets the steps down the column.
TEST(UiLayout, StretchedColumnChildStopsAtItsMaxWidth) {
    Tree t;
    Node column = sized(400, 300);
    column.flex_direction = FlexDirection::Column;  // align-items stretch by default
    auto c = t.add(column);
    Node capped;
    capped.max_width = Val::px(150);
    auto a = t.add(capped, c, glm::vec2(40, 20));
    Node half;
    half.max_width = Val::percent(50);
    auto b = t.add(half, c, glm::vec2(40, 20));
    auto d = t.add(Node{}, c, glm::vec2(40, 20));
    auto out = t.layout();
    expect_rect(out[a].rect, 0, 0, 150, 20);
    expect_rect(out[b].rect, 0, 20, 200, 20);
    expect_rect(out[d].rect, 0, 40, 400, 20);
}

TEST(UiLayout, RowPlacesChildrenWithColumnGapAndPadding) {
    Tree t;
    Node row;
    row.padding = Edges::axes(Val::px(12), Val::px(6));
    row.column_gap = Val::px(6);
    row.align_items = AlignItems::Center;
    auto r = t.add(row);
    auto a = t.add(sized(30, 10), r);
    auto b = t.add(sized(20, 30), r);
    auto out = t.layout();
    // Auto size: padding plus content (30 + 6 + 20 wide, 30 high).
    expect_rect(out[r].rect, 0, 0, 80, 600);  // a root stretches to the window's height
    EXPECT_FLOAT_EQ(out[a].rect.min.x, 12);
    // Left padding 12, the first child's 30 and the gap of 6 add up to 48.
    EXPECT_FLOAT_EQ(out[b].rect.min.x, 48);
    // The content box begins inside the padding, so its top is the vertical padding of 6.
    EXPECT_FLOAT_EQ(out[r].content.min.y, 6);
}

// In a column the cross axis is x. The child is 40 wide in 100, which leaves 60: Center puts half
// of it before the child, End all of it, and Stretch widens the child instead.
TEST(UiLayout, AlignItemsPlacesOnTheCrossAxis) {
    struct Case {
        AlignItems align;
        float x, w;
    } cases[] = {
        {AlignItems::Start, 0, 40},
        {AlignItems::Center, 30, 40},
        {AlignItems::End, 60, 40},
        {AlignItems::Stretch, 0, 100},
    };
    for (const Case& c : cases) {
        Tree t;
        Node col = sized(100, 100);
        col.flex_direction = FlexDirection::Column;
        col.align_items = c.align;
        auto r = t.add(col);
        auto child = t.add(Node{}, r, glm::vec2(40, 10));
        auto out = t.layout();
        // The cases share the same assertion lines, so the trace tells which alignment failed.
        SCOPED_TRACE(static_cast<int>(c.align));
        expect_rect(out[child].rect, c.x, 0, c.w, 10);
    }
}

// The fill takes 50 % of 220 = 110 and the full height of 6. In the padded parent the base is 200
// - 2 * 10 = 180, not the outer 200.
TEST(UiLayout, PercentSizesReferToTheParentsContentBox) {
    Tree t;
    Node track = sized(220, 6);
    auto r = t.add(track);
    Node fill;
    fill.width = Val::percent(50);
    fill.height = Val::percent(100);
    auto f = t.add(fill, r);
    Node padded = sized(200, 100);
    padded.padding = Edges::all(Val::px(10));
    // A second root: relative roots sit side by side in a row, so this one starts at x = 220 and
    // its content at 230.
    auto p = t.add(padded);
    Node half;
    half.width = Val::percent(50);
    half.height = Val::px(5);
    auto h = t.add(half, p);
    auto out = t.layout();
    expect_rect(out[f].rect, 0, 0, 110, 6);
    expect_rect(out[h].rect, 230, 10, 90, 5);  // 50 % of 180, after the 220-wide track
}

TEST(UiLayout, WrapBreaksLinesAtMaxWidthPercent) {
    Tree t;
    Node menu;
    menu.position_type = PositionType::Absolute;
    menu.flex_wrap = FlexWrap::Wrap;
    menu.justify_content = JustifyContent::Center;
    // Half of the 500 wide window is 250, and the padding of 8 on both sides leaves 234 for a
    // line. Three entries would need 3 * 100 + 2 * 4 = 308, so a line breaks after two.
    menu.max_width = Val::percent(50);
    menu.padding = Edges::all(Val::px(8));
    menu.row_gap = Val::px(4);
    menu.column_gap = Val::px(4);
    auto m = t.add(menu);
    std::vector<std::uint32_t> entries;
    // An odd count leaves the last entry alone on its line, which shows that each line is centred
    // separately.
    for (int i = 0; i < 5; ++i) {
        entries.push_back(t.add(sized(100, 20), m));
    }
    auto out = t.layout({500, 400});
    // 250 wide at most: two entries (204) fit per line, three lines.
    expect_rect(out[m].rect, 0, 0, 250, 8 + 20 * 3 + 4 * 2 + 8);
    // Room left on a full line: 30, so its entries start at 8 + 15 = 23 and 23 + 104 = 127.
    float free = 234 - 204;
    EXPECT_FLOAT_EQ(out[entries[0]].rect.min.x, 8 + free / 2);
    EXPECT_FLOAT_EQ(out[entries[1]].rect.min.x, 8 + free / 2 + 104);
    EXPECT_FLOAT_EQ(out[entries[2]].rect.min.y, 8 + 24);
    EXPECT_FLOAT_EQ(out[entries[4]].rect.min.x, 8 + (234 - 100) / 2);  // alone on its line
    // Each line advances by the entry height plus the row gap, 20 + 4 = 24, so the third line lies
    // 48 below the first.
    EXPECT_FLOAT_EQ(out[entries[4]].rect.min.y, 8 + 48);
}

// Covers three ways to place an absolute node: opposite offsets that fix its width, offsets from
// the far edges, and a percentage offset inside a parent.
TEST(UiLayout, AbsoluteOffsetsCountFromTheParentsEdges) {
    Tree t;
    Node strip;
    strip.position_type = PositionType::Absolute;
    // With left and right both 0 and no width set, the strip spans the full 800; its height of 8
    // comes from its child.
    strip.left = Val::px(0);
    strip.right = Val::px(0);
    strip.top = Val::px(10);
    auto s = t.add(strip, std::nullopt);
    t.add(sized(50, 8), s);
    Node corner;
    corner.position_type = PositionType::Absolute;
    // Offsets from the far edges need the node's own size: x = 800 - 8 - 30 = 762 and y = 600 - 12
    // - 16 = 572.
    corner.right = Val::px(8);
    corner.bottom = Val::px(12);
    auto c = t.add(corner, std::nullopt, glm::vec2(30, 16));
    Node parent = sized(200, 100);
    auto p = t.add(parent);
    Node inner;
    inner.position_type = PositionType::Absolute;
    inner.left = Val::px(5);
    // A vertical percentage refers to the parent's height: 50 % of 100 is 50.
    inner.top = Val::percent(50);
    auto i = t.add(inner, p, glm::vec2(10, 10));
    auto out = t.layout({800, 600});
    expect_rect(out[s].rect, 0, 10, 800, 8);
    expect_rect(out[c].rect, 800 - 8 - 30, 600 - 12 - 16, 30, 16);
    // The absolute roots take no room: the relative root starts at the window's corner.
    expect_rect(out[p].rect, 0, 0, 200, 100);
    expect_rect(out[i].rect, 5, 50, 10, 10);
}

TEST(UiLayout, DisplayNoneHidesTheSubtreeAndTakesNoRoom) {
    Tree t;
    Node col;
    col.flex_direction = FlexDirection::Column;
    col.row_gap = Val::px(6);
    auto r = t.add(col);
    Node hidden = sized(100, 50);
    hidden.display = Display::None;
    auto h = t.add(hidden, r);
    // This node's own display is left at its default, so only its parent can hide it.
    auto below = t.add(sized(10, 10), h);
    auto shown = t.add(sized(40, 20), r);
    auto out = t.layout();
    EXPECT_FALSE(out[h].visible);
    EXPECT_FALSE(out[below].visible);
    EXPECT_TRUE(out[shown].visible);
    expect_rect(out[shown].rect, 0, 0, 40, 20);  // no gap for the hidden sibling
    // The automatic width follows the visible child's 40, not the hidden one's 100.
    EXPECT_FLOAT_EQ(out[r].rect.size().x, 40);
}

// The value is global: c1 with -1 is drawn before everything, even its own parent c, and b with
// 100 comes last although it was added before c. The nodes without a value lie between them in
// tree order, a parent before its child: a, a1, c.
TEST(UiLayout, DrawOrderFollowsGlobalZThenTreeOrder) {
    Tree t;
    auto a = t.add(sized(10, 10));
    auto a1 = t.add(sized(5, 5), a);
    auto b = t.add(sized(10, 10));
    t.items[b].global_z = 100;
    auto c = t.add(sized(10, 10));
    auto c1 = t.add(sized(5, 5), c);
    t.items[c1].global_z = -1;
    auto out = t.layout();
    auto order = draw_order(t.items, t.roots, out, {800, 600});
    std::vector<std::uint32_t> got;
    for (const DrawEntry& e : order) {
        got.push_back(e.item);
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{c1, a, a1, c, b}));
}

// The clip is handed down the tree: the 300 wide child is cut to the track's 100, and the
// grandchild gets the same rectangle although its direct parent does not clip.
TEST(UiLayout, ClippingNodeLimitsItsDescendants) {
    Tree t;
    Node track = sized(100, 6);
    track.overflow = Overflow::Clip;
    auto r = t.add(track);
    auto wide = t.add(sized(300, 6), r);
    auto deeper = t.add(sized(10, 10), wide);
    auto out = t.layout();
    auto order = draw_order(t.items, t.roots, out, {800, 600});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].clip, (Rect{{0, 0}, {800, 600}}));  // the clipping node itself is not clipped
    EXPECT_EQ(order[1].clip, (Rect{{0, 0}, {100, 6}}));
    EXPECT_EQ(order[2].item, deeper);
    EXPECT_EQ(order[2].clip, (Rect{{0, 0}, {100, 6}}));
}

TEST(UiLayout, BadIndicesAndCyclesDoNotCrash) {
    std::vector<LayoutItem> items(2);
    // Index 7 is past the two items, and so is root 9 below; together with the cycle, this tests
    // that both passes skip unknown indices and end their descent.
    items[0].children = {1, 7};
    items[1].children = {0};  // a cycle
    std::vector<std::uint32_t> roots = {0, 9};
    auto out = compute_layout(items, roots, {100, 100});
    // The result still has one entry per item, so callers can index it by item.
    EXPECT_EQ(out.size(), 2u);
    auto order = draw_order(items, roots, out, {100, 100});
    EXPECT_FALSE(order.empty());
}

}  // namespace
