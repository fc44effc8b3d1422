// UI nodes in the world: an entity with `Node` is a box laid out by the flexbox
// rules of engine/ui/layout.hpp; its children (the hierarchy's children that are
// nodes too) are its flex items. `BackgroundColor`, `BorderRadius`, `Text` and
// `GlobalZIndex` say how it looks; `Button` makes it raise `Activate` on itself
// when it is clicked, for the observers attached to it:
//
//   Entity b = cmd.spawn(ui::Node{.padding = ...}, ui::BackgroundColor{c}, ui::Button{})
//       .with_children([](ChildSpawner& s) { s.spawn(ui::Node{}, ui::Text::with("Appearance", 16)); })
//       .observe<ui::Activate>([](World& w, Entity, const ui::Activate&) { ... })
//       .id();
//
// Each frame, in PostUpdate, `ui::update_layout` lays every tree out in the
// primary window (or the `UiViewport` when there is no window), writes each node's
// `ComputedNode` and builds the `UiDrawList` that the renderer paints over the 3D
// scene. A text is laid out again only when its text, size, justification, line
// limits, what it shortens, the width it wraps to or the window's scale changed.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/app/app.hpp"
#include "engine/core/color.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ui/layout.hpp"
#include "engine/ui/text.hpp"

namespace engine::ui {

// ---------------------------------------------------------------- components

struct BackgroundColor {
    Color color = Color::NONE;
};

// Corner radii in logical pixels.
struct BorderRadius {
    float top_left = 0.0f;
    float top_right = 0.0f;
    float bottom_right = 0.0f;
    float bottom_left = 0.0f;

    static BorderRadius all(float px) { return {px, px, px, px}; }
};

// Paints the node and its subtree in a layer of its own, ordered by this value
// across the whole UI (trees without one are layer 0).
struct GlobalZIndex {
    std::int32_t value = 0;
};

// A text drawn inside the node's content box; the node's content size is the text's.
struct Text {
    std::string value;
    float font_size = 16.0f;  // logical pixels per em
    Color color = Color::WHITE;
    JustifyText justify = JustifyText::Left;
    // Lines wider than the node's content box break to fit it (see TextWrap). The box's
    // width must come from elsewhere than the text: the node's width or max-width, both
    // its left and right offsets, or the column it stands in.
    bool wrap = false;
    std::uint32_t max_lines = 0;  // at most this many lines (0: any number), see TextWrap
    ByteRange shorten{};  // of `value`: gives way first when the text is cut, see TextWrap

    static Text with(std::string value, float font_size, Color color = Color::WHITE) {
        return Text{std::move(value), font_size, color, JustifyText::Left, false, 0, {}};
    }
};

// A node that raises `Activate` on its own entity when the left button goes down over it.
struct Button {};

// The activation event of a button.
struct Activate {};

// Where a node ended up, written by the layout each frame (logical pixels).
struct ComputedNode {
    Rect rect;
    Rect content;
    Rect clip;  // where it may paint
    bool visible = false;  // false under display none
};

// The last text layout of a node, kept so unchanged text is not laid out again.
struct TextLayoutInfo {
    TextLayout layout;
    std::string value;
    float font_size = 0.0f;
    JustifyText justify = JustifyText::Left;
    float scale = 0.0f;
    std::uint64_t atlas_generation = 0;
    bool wrap = false;
    std::uint32_t max_lines = 0;
    ByteRange shorten{};
    glm::vec2 unwrapped_size{0.0f};  // the text's size with no width to fit
    float wrapped_at = std::numeric_limits<float>::infinity();  // the width `layout` fits; infinite: none
};

// ---------------------------------------------------------------- resources

// The UI's drawing surface when there is no primary window (headless rendering).
struct UiViewport {
    glm::vec2 size{1280.0f, 720.0f};  // logical pixels
    float scale = 1.0f;  // physical pixels per logical pixel
};

// The text engine with the default font.
struct UiText {
    std::shared_ptr<TextEngine> engine;
};

// One quad to paint: a box with rounded corners, or a glyph from the atlas.
struct UiQuad {
    Rect rect;  // logical pixels
    glm::vec4 color{1.0f};  // linear RGBA, straight alpha
    std::array<float, 4> radius{};  // top-left, top-right, bottom-right, bottom-left
    Rect clip;
    bool glyph = false;
    glm::vec2 uv_min{0.0f};  // atlas, normalised (glyphs only)
    glm::vec2 uv_max{0.0f};
};

// What to paint this frame, back to front.
struct UiDrawList {
    glm::vec2 viewport{0.0f};  // logical pixels
    float scale = 1.0f;
    std::vector<UiQuad> quads;
    std::shared_ptr<const TextEngine> text;  // its atlas holds the glyphs
};

// Back-to-front order of the visible nodes from the last layout, for hit tests.
struct UiStack {
    std::vector<Entity> entities;
};

// ---------------------------------------------------------------- systems

namespace ui {

// PostUpdate: lays out every node tree and rebuilds the draw list.
void update_layout(World& world);
// PreUpdate (after the input): a left press over a button raises `Activate` on the
// top-most button under the cursor.
void press_buttons(World& world);

}  // namespace ui

// The entity of the top-most button under `point` (logical pixels), if any.
std::optional<Entity> button_at(World& world, glm::vec2 point);

class UiPlugin : public Plugin {
public:
    std::string name() const override { return "engine::ui::UiPlugin"; }
    void build(App& app) override;
};

}  // namespace engine::ui
