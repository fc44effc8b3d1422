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

class UiNodes : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(UiViewport{{800, 600}, 1.0f});
        app.add_plugins(UiPlugin{});
    }
    const ComputedNode& computed(Entity e) { return *app.world().get<ComputedNode>(e); }
    App app;
};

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
    EXPECT_FLOAT_EQ(b.rect.max.x, 792.0f);
    EXPECT_FLOAT_EQ(b.rect.min.y, 8.0f);
    EXPECT_FLOAT_EQ(b.rect.size().x, t.rect.size().x + 12.0f);
    EXPECT_FALSE(computed(hidden).visible);

    const UiDrawList& list = w.resource<UiDrawList>();
    ASSERT_GE(list.quads.size(), 9u);  // the box, then one quad per visible glyph
    EXPECT_FALSE(list.quads[0].glyph);
    EXPECT_NEAR(list.quads[0].color.a, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(list.quads[0].radius[0], b.rect.size().y / 2);  // clamped to half the box
    for (std::size_t i = 1; i < list.quads.size(); ++i) {
        EXPECT_TRUE(list.quads[i].glyph);
        EXPECT_TRUE(t.content.contains(list.quads[i].rect.min));
    }
}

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
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ComputedNode& c = computed(labels[i]);
        std::size_t inside = 0;
        for (const UiQuad& q : list.quads) {
            inside += q.glyph && c.content.contains(q.rect.min) ? 1 : 0;
        }
        EXPECT_EQ(inside, i + 1) << values[i];
    }
}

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
    app.insert_resource(ButtonInput<MouseButton>{});
    Window window;
    window.resolution = {800, 600, 1.0f};
    w.spawn(window, PrimaryWindow{});
    Node style;
    style.padding = Edges::axes(Val::px(12), Val::px(6));
    int pressed = 0;
    Entity button = w.spawn(style, BackgroundColor{Color::srgb(0.15f, 0.15f, 0.18f)}, Button{});
    w.spawn_child(button, Node{}, Text::with("Appearance", 16));
    w.observe<Activate>(button, [&](World&, Entity target, const Activate&) {
        EXPECT_EQ(target, button);
        ++pressed;
    });
    app.update();  // lays out

    auto click_at = [&](glm::vec2 at) {
        for (auto [e, win] : w.query<Mut<Window>>()) {
            win.write().physical_cursor_position = at;
        }
        auto buttons = w.resource_mut<ButtonInput<MouseButton>>();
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
    click_at({5, 3});  // the button's padding
    EXPECT_EQ(pressed, 2);
    click_at(computed(button).rect.max + glm::vec2(5, 5));  // beside it
    EXPECT_EQ(pressed, 2);
}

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
