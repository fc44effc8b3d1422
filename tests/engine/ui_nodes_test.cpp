// UI nodes in a world: layout written back to the entities, the draw list, text
// laid out only when it changes, and buttons raising their activation event.
#include <gtest/gtest.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/events.hpp"
#include "engine/input/input.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"

namespace {

using namespace engine;
using namespace engine::ui;

// Each test gets a new fixture object and so its own App, with no state carried over between
// tests.
class UiNodes : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the layout its size without a window: 800 by 600 logical pixels at scale 1.
        app.insert_resource(UiViewport{{800, 600}, 1.0f});
        app.add_plugins(UiPlugin{});
    }
    // Dereferences the lookup directly, so the entity must have a ComputedNode. Calling it again
    // after an update reads the new layout.
    const ComputedNode& computed(Entity e) { return *app.world().get<ComputedNode>(e); }
    App app;
};

// The panel hangs on the window's right edge and is sized by its text, so the checks relate the
// two rectangles instead of naming a text width, which depends on the font.
TEST_F(UiNodes, LayoutIsWrittenToEveryNodeAndHiddenNodesDrawNothing) {
    World& w = app.world();
    Node panel;
    panel.position_type = PositionType::Absolute;
    panel.right = Val::px(8);
    panel.top = Val::px(8);
    panel.padding = Edges::all(Val::px(6));
    Entity box = w.spawn(panel, BackgroundColor{Color::srgba(0, 0, 0, 0.5f)}, BorderRadius::all(100));
    Entity label = w.spawn_child(box, Node{}, Text::with("X 10311.3", 16));
    Node hidden_style;
    hidden_style.display = Display::None;
    Entity hidden = w.spawn(hidden_style, BackgroundColor{Color::WHITE});
    app.update();

    const ComputedNode& b = computed(box);
    const ComputedNode& t = computed(label);
    EXPECT_GT(t.rect.size().x, 40.0f);
    // The right offset of 8 in an 800 wide window puts the right edge at 792.
    EXPECT_FLOAT_EQ(b.rect.max.x, 792.0f);
    EXPECT_FLOAT_EQ(b.rect.min.y, 8.0f);
    // The padding of 6 on each side adds 12 to the label's width.
    EXPECT_FLOAT_EQ(b.rect.size().x, t.rect.size().x + 12.0f);
    EXPECT_FALSE(computed(hidden).visible);

    const UiDrawList& list = w.resource<UiDrawList>();
    // The text has eight visible characters, since the space draws nothing; with the box that
    // makes nine.
    ASSERT_GE(list.quads.size(), 9u);  // the box, then one quad per visible glyph
    EXPECT_FALSE(list.quads[0].glyph);
    EXPECT_NEAR(list.quads[0].color.a, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(list.quads[0].radius[0], b.rect.size().y / 2);  // clamped to half the box
    // Every quad after the first must be a glyph, which also proves that the hidden node's white
    // background was left out.
    for (std::size_t i = 1; i < list.quads.size(); ++i) {
        EXPECT_TRUE(list.quads[i].glyph);
        EXPECT_TRUE(t.content.contains(list.quads[i].rect.min));
    }
}

// Laying text out is costly, so it must happen only on a change. The engine's counter is compared
// with its value after the first frame, and a new string or a new font size must each add exactly
// one.
TEST_F(UiNodes, UnchangedTextIsNotLaidOutAgain) {
    World& w = app.world();
    Entity label = w.spawn(Node{}, Text::with("Loading... 0% (0 of 14)", 13));
    app.update();
    const TextEngine& engine = *w.resource<UiText>().engine;
    std::uint64_t after_first = engine.layout_count();
    app.update();
    app.update();
    EXPECT_EQ(engine.layout_count(), after_first);
    w.get_mut<Text>(label).write().value = "Loading... 50% (7 of 14)";
    app.update();
    EXPECT_EQ(engine.layout_count(), after_first + 1);
    w.get_mut<Text>(label).write().font_size = 20;
    app.update();
    EXPECT_EQ(engine.layout_count(), after_first + 2);
}

TEST_F(UiNodes, TextsLaidOutTogetherEachDrawTheirOwnGlyphs) {
    // Several texts met for the first time in one frame: each keeps its own layout.
    World& w = app.world();
    // Lengths 1 to 5 make every label's glyph count unique, so mixed-up layouts show in the
    // counts; together they are 15.
    const char* values[] = {"A", "BB", "CCC", "DDDD", "EEEEE"};
    std::vector<Entity> labels;
    for (const char* v : values) {
        labels.push_back(w.spawn(Node{}, Text::with(v, 16)));
    }
    app.update();
    const UiDrawList& list = w.resource<UiDrawList>();
    std::size_t glyphs = 0;
    for (const UiQuad& q : list.quads) {
        glyphs += q.glyph ? 1 : 0;
    }
    EXPECT_EQ(glyphs, 15u);
    // Label i has i + 1 letters, and its box must hold just that many glyphs, so a label drawing
    // another's layout fails here even if the total is right.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ComputedNode& c = computed(labels[i]);
        std::size_t inside = 0;
        for (const UiQuad& q : list.quads) {
            inside += q.glyph && c.content.contains(q.rect.min) ? 1 : 0;
        }
        EXPECT_EQ(inside, i + 1) << values[i];
    }
}

// The glyph quads of the draw list that start inside `box`.
std::vector<Rect> glyphs_in(const UiDrawList& list, const Rect& box) {
    std::vector<Rect> out;
    for (const UiQuad& q : list.quads) {
        // Only the top-left corner is tested, so a glyph that starts inside and runs over the edge
        // is still returned; callers check the far edge themselves.
        if (q.glyph && box.contains(q.rect.min)) {
            out.push_back(q.rect);
        }
    }
    return out;
}

// The same message is laid out in two bounded places and once without wrapping. The unwrapped copy
// supplies the reference line height and glyph count, so the test needs no font numbers.
TEST_F(UiNodes, WrappingTextFitsTheWidthItsNodeGets) {
    World& w = app.world();
    const std::string message =
        "Failed to load model: http://127.0.0.1:40123/files/character/nightelf/female/nightelffemale.m2: "
        "http status: 404";
    // Between fixed offsets from both edges of the window.
    Node between;
    between.position_type = PositionType::Absolute;
    // Offsets of 100 and 300 in an 800 wide window leave 400 for the text, from x = 100 to 500.
    between.left = Val::px(100);
    between.right = Val::px(300);
    between.top = Val::px(10);
    Text wrapping = Text::with(message, 16);
    wrapping.wrap = true;
    Entity bounded = w.spawn(between, wrapping);
    // In a column of bounded width, whose box grows with the lines.
    Node column;
    column.position_type = PositionType::Absolute;
    column.left = Val::px(10);
    column.top = Val::px(300);
    column.flex_direction = FlexDirection::Column;
    // Less the padding of 5 on each side, the text gets at most 190.
    column.max_width = Val::px(200);
    column.padding = Edges::all(Val::px(5));
    Entity panel = w.spawn(column);
    Entity inside = w.spawn_child(panel, Node{}, wrapping);
    Node below;
    below.position_type = PositionType::Absolute;
    // The tops at 10, 300 and 500 keep the three texts apart; glyphs_in goes by position alone, so
    // overlapping boxes would mix their counts.
    below.top = Val::px(500);
    Entity plain = w.spawn(below, Text::with(message, 16));
    app.update();

    const float line = computed(plain).rect.size().y;
    EXPECT_GT(computed(plain).rect.size().x, 800.0f);  // without wrapping: past the window
    for (Entity e : {bounded, inside}) {
        const ComputedNode& c = computed(e);
        const std::vector<Rect> glyphs = glyphs_in(w.resource<UiDrawList>(), c.rect);
        // Wrapping must move glyphs without dropping or doubling one, so the count equals that of
        // the single line.
        EXPECT_EQ(glyphs.size(), glyphs_in(w.resource<UiDrawList>(), computed(plain).rect).size());
        EXPECT_GE(c.rect.size().y, line * 2);
        for (const Rect& g : glyphs) {
            // One pixel of slack on both sides, as a glyph's quad can reach slightly past the
            // width the text was wrapped to.
            EXPECT_GE(g.min.x, c.content.min.x - 1);
            EXPECT_LE(g.max.x, c.content.max.x + 1);
        }
    }
    EXPECT_EQ(computed(bounded).rect.min.x, 100.0f);
    EXPECT_EQ(computed(bounded).rect.max.x, 500.0f);
    EXPECT_LE(computed(panel).rect.size().x, 200.0f);
    // The panel grows with the wrapped lines: the text's height plus 5 of padding above and below.
    EXPECT_FLOAT_EQ(computed(panel).rect.size().y, computed(inside).rect.size().y + 10);

    // Unchanged, nothing is laid out again; a wider window takes the wrap back.
    const TextEngine& engine = *w.resource<UiText>().engine;
    const std::uint64_t laid_out = engine.layout_count();
    app.update();
    EXPECT_EQ(engine.layout_count(), laid_out);
    // The fixed offsets now leave 1600 - 400 = 1200, enough for one line, while the panel's cap of
    // 200 still forces wrapping.
    app.insert_resource(UiViewport{{1600, 600}, 1.0f});
    app.update();
    EXPECT_FLOAT_EQ(computed(bounded).rect.size().y, line);
    EXPECT_GE(computed(inside).rect.size().y, line * 2);
}

// The higher node is spawned first, so spawn order alone would give the opposite result. UiStack
// lists the entities in drawing order, with the topmost last.
TEST_F(UiNodes, HigherGlobalZIsDrawnLater) {
    World& w = app.world();
    Entity top = w.spawn(Node{}, BackgroundColor{Color::srgb(1, 0, 0)}, GlobalZIndex{100});
    Entity bottom = w.spawn(Node{}, BackgroundColor{Color::srgb(0, 1, 0)});
    app.update();
    const UiStack& stack = w.resource<UiStack>();
    ASSERT_EQ(stack.entities.size(), 2u);
    EXPECT_EQ(stack.entities[0], bottom);
    EXPECT_EQ(stack.entities[1], top);
}

TEST_F(UiNodes, ClickOnAButtonsLabelActivatesTheButton) {
    World& w = app.world();
    // The test supplies the mouse state and the window itself, so it also has to clear the button
    // state between frames.
    app.insert_resource(ButtonInput<MouseButton>{});
    Window window;
    window.resolution = {800, 600, 1.0f};
    w.spawn(window, PrimaryWindow{});
    Node style;
    style.padding = Edges::axes(Val::px(12), Val::px(6));
    int pressed = 0;
    Entity button = w.spawn(style, BackgroundColor{Color::srgb(0.15f, 0.15f, 0.18f)}, Button{});
    w.spawn_child(button, Node{}, Text::with("Appearance", 16));
    // The observer is bound to the button, so a hit on the label counts only if it is passed up to
    // the parent. The lambda captures by reference, so pressed must outlive the last update that
    // can raise the event.
    w.observe<Activate>(button, [&](World&, Entity target, const Activate&) {
        EXPECT_EQ(target, button);
        ++pressed;
    });
    // The click positions are taken from the computed rectangles, which exist only after an
    // update.
    app.update();  // lays out

    // Plays a whole click over two frames, press and then release, and leaves the button up for
    // the next call.
    auto click_at = [&](glm::vec2 at) {
        for (auto [e, win] : w.query<Mut<Window>>()) {
            // The window's scale is 1, so physical positions equal the layout's logical ones.
            win.write().physical_cursor_position = at;
        }
        auto buttons = w.resource_mut<ButtonInput<MouseButton>>();
        // The previous call ended with a release and no clear, so the state is cleared before the
        // new press.
        buttons.write().clear();
        buttons.write().press(MouseButton::Left);
        app.update();
        auto after = w.resource_mut<ButtonInput<MouseButton>>();
        after.write().clear();  // what the input plugin does at the start of a frame
        after.write().release(MouseButton::Left);
        app.update();
    };
    glm::vec2 centre = (computed(button).rect.min + computed(button).rect.max) / 2.0f;
    click_at(centre);  // over the label, a child of the button
    EXPECT_EQ(pressed, 1);
    // The button is the only root and starts at (0, 0); this point lies within its padding of 12
    // by 6, outside the label.
    click_at({5, 3});  // the button's padding
    EXPECT_EQ(pressed, 2);
    // Five pixels past the far corner on both axes, so the count must stay at 2.
    click_at(computed(button).rect.max + glm::vec2(5, 5));  // beside it
    EXPECT_EQ(pressed, 2);
}

// 1600 by 1200 physical pixels at scale 2 give a logical 800 by 600. The fixture's viewport has
// that size too but scale 1, so the scale of 2 in the draw list shows that the primary window took
// over.
TEST_F(UiNodes, WindowSizeAndScaleDriveTheLayout) {
    World& w = app.world();
    Window window;
    window.resolution = {1600, 1200, 2.0f};
    w.spawn(window, PrimaryWindow{});
    Node full;
    full.width = Val::percent(100);
    full.height = Val::percent(100);
    Entity e = w.spawn(full);
    app.update();
    EXPECT_EQ(computed(e).rect, (Rect{{0, 0}, {800, 600}}));
    EXPECT_FLOAT_EQ(w.resource<UiDrawList>().scale, 2.0f);
}

}  // namespace
