/*
 * Turns the world's Node entities into boxes, a flat list of quads and a hit-test stack, and
 * routes left clicks to buttons. update_layout does the first part in PostUpdate: it measures
 * texts, computes boxes, lays out once more if a text wraps, then stores a ComputedNode on the
 * nodes and replaces the UiDrawList and UiStack resources. The painter reads the draw list, while
 * press_buttons and button_at read the stack and the ComputedNodes. Since press_buttons runs in
 * PreUpdate, a click is tested against the boxes that the last layout run left behind.
 */
#include "engine/ui/ui.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/common.hpp>

#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/input/input.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/window/window.hpp"

#include "ui/ui_painter.hpp"

namespace engine::ui {

namespace {

// The area the UI is laid out in: size is in logical pixels, and scale is the number of physical
// pixels per logical one.
struct Viewport {
    glm::vec2 size;
    float scale;
};

// Takes the primary window first, then a UiViewport resource, then the default UiViewport size at
// scale 1. A scale of zero or less counts as 1, so the division below has a usable divisor. A
// window of 2560x1440 physical pixels at scale 2 gives 1280x720 logical pixels.
Viewport find_viewport(World& world) {
    if (auto primary = world.single<Window>(With<PrimaryWindow>{})) {
        const Window& w = std::get<1>(*primary);
        float scale = w.scale_factor() > 0.0f ? w.scale_factor() : 1.0f;
        return {glm::vec2(static_cast<float>(w.physical_width()), static_cast<float>(w.physical_height())) /
                    scale,
                scale};
    }
    if (const UiViewport* v = world.get_resource<UiViewport>()) {
        return {v->size, v->scale > 0.0f ? v->scale : 1.0f};
    }
    return {UiViewport{}.size, 1.0f};
}

// Lays the node's text out again only when something it depends on changed; a
// fresh layout wraps nowhere until `fit_wrapped_text` has a width for it.
void refresh_text_layout(World& world, Entity e, const Text& text, TextEngine& engine, float scale) {
    // The stored info holds a copy of each input of the layout, and one difference is enough to
    // redo it. The atlas generation is among them because glyphs store their place in the atlas.
    // The text colour is not, since update_layout reads it afresh when it builds the quads.
    const TextLayoutInfo* info = world.get<TextLayoutInfo>(e);
    if (info && info->value == text.value && info->font_size == text.font_size &&
        info->justify == text.justify && info->scale == scale && info->wrap == text.wrap &&
        info->max_lines == text.max_lines && info->shorten == text.shorten &&
        info->atlas_generation == engine.atlas().generation()) {
        return;
    }
    TextLayoutInfo fresh;
    fresh.layout = engine.layout(text.value, text.font_size, text.justify, scale,
                                 TextWrap{.max_lines = text.max_lines, .shorten = text.shorten});
    fresh.value = text.value;
    fresh.font_size = text.font_size;
    fresh.justify = text.justify;
    fresh.scale = scale;
    fresh.atlas_generation = engine.atlas().generation();
    fresh.wrap = text.wrap;
    fresh.max_lines = text.max_lines;
    fresh.shorten = text.shorten;
    // Kept apart from layout.size, which fit_wrapped_text overwrites with the wrapped size;
    // update_layout starts its first pass from this one.
    fresh.unwrapped_size = fresh.layout.size;
    world.insert(e, std::move(fresh));
}

// Wraps a wrapping text to the width its node got from a layout of its unwrapped size,
// or takes the wrap back when the text fits; true when the text now wraps.
bool fit_wrapped_text(World& world, Entity e, const LayoutResult& placed, TextEngine& engine) {
    Mut<TextLayoutInfo> info = world.get_mut<TextLayoutInfo>(e);
    if (!info || !info->wrap || !placed.visible) {
        return false;
    }
    // With 120 pixels of room, a text 120.4 wide stays on its lines as it is, while one 121 wide
    // is wrapped at 120. An infinite width stands for no wrap.
    const float room = placed.content.size().x;
    // Half a pixel of slack: a text exactly as wide as its box never wraps for rounding.
    const float width = info->unwrapped_size.x > room + 0.5f ? room : std::numeric_limits<float>::infinity();
    // Only a new width costs another text layout, and only then is the component written and so
    // marked as changed.
    if (width != info->wrapped_at) {
        const Text* text = world.get<Text>(e);
        TextLayoutInfo& write = info.write();
        write.layout = engine.layout(text->value, text->font_size, text->justify, write.scale,
                                     TextWrap{width, text->max_lines, text->shorten});
        write.wrapped_at = width;
        write.atlas_generation = engine.atlas().generation();
    }
    // A wrap kept from an earlier run also counts, because the caller began with the unwrapped
    // size and must swap in the wrapped one.
    return std::isfinite(info->wrapped_at);
}

// Limits each corner to half the shorter side, so that two corners cannot overlap: in a 100x40 box
// a radius of 50 becomes 20. Non-finite radii become 0, and the outer max keeps the clamp range
// valid for a rect of negative size. The order of the result is the one the fragment shader reads.
std::array<float, 4> clamp_radius(const BorderRadius& r, const Rect& rect) {
    float limit = std::max(0.0f, std::min(rect.size().x, rect.size().y) / 2.0f);
    auto c = [&](float v) { return std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, limit); };
    return {c(r.top_left), c(r.top_right), c(r.bottom_right), c(r.bottom_left)};
}

}  // namespace

namespace ui {

// The vectors here run in parallel: one index means the same node in entities, items, texts,
// layout and clips, and it is also what roots, children and DrawEntry::item hold. A new per-node
// vector has to keep that order.
void update_layout(World& world) {
    const Viewport viewport = find_viewport(world);
    Mut<UiText> text_resource = world.get_resource_mut<UiText>();
    std::shared_ptr<TextEngine> engine = text_resource ? text_resource->engine : nullptr;

    std::vector<Entity> entities;
    std::vector<LayoutItem> items;
    std::unordered_map<Entity, std::uint32_t> index;
    // All nodes get their index before any links are resolved, because a child may come before or
    // after its parent in the query.
    for (auto [e, node] : world.query<Node>()) {
        index.emplace(e, static_cast<std::uint32_t>(entities.size()));
        entities.push_back(e);
        items.push_back(LayoutItem{node, std::nullopt, {}, std::nullopt});
    }
    std::vector<std::uint32_t> roots;
    std::vector<const TextLayout*> texts(entities.size(), nullptr);
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        Entity e = entities[i];
        for (Entity child : world.children(e)) {
            if (auto it = index.find(child); it != index.end()) {
                items[i].children.push_back(it->second);
            }
        }
        std::optional<Entity> parent = world.parent(e);
        // A node whose parent has no Node begins a tree of its own. In a chain of node, plain
        // entity, node, the last one is a root and is not laid out inside the first.
        if (!parent || !index.contains(*parent)) {
            roots.push_back(i);
        }
        if (const GlobalZIndex* z = world.get<GlobalZIndex>(e)) {
            items[i].global_z = z->value;
        }
        if (const Text* text = world.get<Text>(e); text && engine) {
            refresh_text_layout(world, e, *text, *engine, viewport.scale);
        }
    }
    // Only once every text is laid out: a first layout inserts a TextLayoutInfo,
    // which may move the ones already stored.
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        // Measuring starts from the unwrapped size even if the text wrapped last time, so a box
        // that has grown can give it its full width back.
        if (engine && world.has<Text>(entities[i])) {
            if (const TextLayoutInfo* info = world.get<TextLayoutInfo>(entities[i])) {
                items[i].content_size = info->unwrapped_size;
            }
        }
    }

    std::vector<LayoutResult> layout = compute_layout(items, roots, viewport.size);
    // Texts that wrap take the width their node got, and the layout is done once more
    // with their wrapped sizes (taller, and no wider than that width).
    bool wrapped = false;
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        // content_size is set only when there is an engine and a TextLayoutInfo, which is what
        // permits the dereferences here.
        if (items[i].content_size && fit_wrapped_text(world, entities[i], layout[i], *engine)) {
            items[i].content_size = world.get<TextLayoutInfo>(entities[i])->layout.size;
            wrapped = true;
        }
    }
    if (wrapped) {
        layout = compute_layout(items, roots, viewport.size);
    }
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        if (items[i].content_size) {
            texts[i] = &world.get<TextLayoutInfo>(entities[i])->layout;
        }
    }
    std::vector<DrawEntry> order = draw_order(items, roots, layout, viewport.size);

    std::vector<Rect> clips(entities.size());
    for (const DrawEntry& d : order) {
        // A node absent from the draw order keeps a default Rect as its clip.
        clips[d.item] = d.clip;
    }
    // An existing ComputedNode is written only if a field differs, so change detection does not
    // report nodes that stayed where they were.
    for (std::uint32_t i = 0; i < entities.size(); ++i) {
        ComputedNode computed{layout[i].rect, layout[i].content, clips[i], layout[i].visible};
        Mut<ComputedNode> current = world.get_mut<ComputedNode>(entities[i]);
        if (!current) {
            world.insert(entities[i], computed);
        } else if (current->rect != computed.rect || current->content != computed.content ||
                   current->clip != computed.clip || current->visible != computed.visible) {
            current.write() = computed;
        }
    }

    UiDrawList list;
    list.viewport = viewport.size;
    list.scale = viewport.scale;
    list.text = engine;
    UiStack stack;
    const float atlas_size = engine ? static_cast<float>(engine->atlas().size()) : 1.0f;
    for (const DrawEntry& d : order) {
        Entity e = entities[d.item];
        // Each drawn node goes on the stack, even one that adds no quad, so button_at can also
        // find transparent boxes and labels.
        stack.entities.push_back(e);
        const LayoutResult& l = layout[d.item];
        if (const BackgroundColor* bg = world.get<BackgroundColor>(e); bg && bg->color.a() > 0.0f) {
            UiQuad q;
            q.rect = l.rect;
            q.color = bg->color.to_linear_vec4();
            if (const BorderRadius* r = world.get<BorderRadius>(e)) {
                q.radius = clamp_radius(*r, l.rect);
            }
            q.clip = d.clip;
            list.quads.push_back(q);
        }
        // Glyph quads follow the background quad of their own node, which puts the text on top of
        // it.
        if (texts[d.item]) {
            const Text& text = *world.get<Text>(e);
            // Glyphs start on a physical pixel so they are drawn texel for pixel.
            glm::vec2 origin = glm::round(l.content.min * viewport.scale) / viewport.scale;
            glm::vec4 color = text.color.to_linear_vec4();
            for (const GlyphQuad& g : texts[d.item]->glyphs) {
                UiQuad q;
                // Glyph rects are relative to the snapped origin. At scale 2 a content edge at
                // 10.3 is 20.6 physical pixels, rounds to 21 and gives an origin of 10.5.
                q.rect = {origin + g.min, origin + g.max};
                q.color = color;
                q.clip = d.clip;
                q.glyph = true;
                q.uv_min = glm::vec2(g.atlas_min) / atlas_size;
                q.uv_max = glm::vec2(g.atlas_max) / atlas_size;
                list.quads.push_back(q);
            }
        }
    }
    world.insert_resource(std::move(list));
    world.insert_resource(std::move(stack));
}

// Acts only on the update in which the left button went down, and does nothing without a primary
// window or a cursor position. The position is compared directly with node rects, so both must be
// in logical pixels.
void press_buttons(World& world) {
    const auto* buttons = world.get_resource<ButtonInput<MouseButton>>();
    if (!buttons || !buttons->just_pressed(MouseButton::Left)) {
        return;
    }
    auto primary = world.single<Window>(With<PrimaryWindow>{});
    if (!primary) {
        return;
    }
    std::optional<glm::vec2> at = std::get<1>(*primary).cursor_position();
    if (!at) {
        return;
    }
    if (std::optional<Entity> button = button_at(world, *at)) {
        world.commands().trigger(*button, Activate{});
    }
}

}  // namespace ui

// Walks the stack from its end, so the node drawn last is tried first. It finds nothing until
// update_layout has filled the stack and the ComputedNodes.
std::optional<Entity> button_at(World& world, glm::vec2 point) {
    const UiStack* stack = world.get_resource<UiStack>();
    if (!stack) {
        return std::nullopt;
    }
    for (auto it = stack->entities.rbegin(); it != stack->entities.rend(); ++it) {
        const ComputedNode* node = world.get<ComputedNode>(*it);
        // The clip must contain the point as well, otherwise the cut-off part of a button would
        // still take clicks.
        if (!node || !node->visible || !node->rect.contains(point) || !node->clip.contains(point)) {
            continue;
        }
        // A click on a button's label belongs to the button.
        for (std::optional<Entity> e = *it; e; e = world.parent(*e)) {
            if (world.has<Button>(*e)) {
                return e;
            }
            // The Button test comes first, so a button that has no Node itself is still found from
            // a child node; the climb ends there.
            if (!world.has<Node>(*e)) {
                break;
            }
        }
        // An opaque box hides what lies under it; a transparent one does not.
        if (const BackgroundColor* bg = world.get<BackgroundColor>(*it); bg && bg->color.a() > 0.0f) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void UiPlugin::build(App& app) {
    std::shared_ptr<TextEngine> engine = TextEngine::create(default_font_bytes());
    app.insert_resource(UiText{std::move(engine)});
    app.init_resource<UiDrawList>();
    app.init_resource<UiStack>();
    // Reading the mouse before update_input has run would miss a press that arrives in this
    // update.
    app.add_systems(PreUpdate, system(&ui::press_buttons).after(&input::update_input));
    app.add_systems(PostUpdate, &ui::update_layout);
    // The UI is painted over every drawn target through the renderer's overlay step.
    app.init_resource<RenderOverlays>();
    app.world().resource_mut<RenderOverlays>().write().steps.push_back(&paint_ui);
}

}  // namespace engine::ui
