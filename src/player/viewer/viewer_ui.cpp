// The viewer's plugin and screen furniture: the camera, the loading text, the
// animation button with its menu, the appearance dialog, and the systems that keep
// their labels in step with the loaded model.
#include <fmt/format.h>

#include "engine/core/time.hpp"
#include "engine/render/camera.hpp"
#include "player/freecam/freecam.hpp"
#include "player/viewer/viewer.hpp"

namespace viewer {
namespace {

using namespace engine::ui;

// Spawns the viewer's widgets at startup and afterwards rewrites their texts from shared
// resources. Apart from the two buttons that only show or hide a panel, button observers change
// nothing themselves: they work out the new character or animation id and queue pick or
// choose_animation with it. The label systems then read Selected, OptionCounts, Animation and
// AnimationList, and return early in frames where none of their inputs changed. Marker components
// put on at spawn time, such as AnimationMenu and OptionLabel, are how later code finds the
// entities again, so setup has to run before any label can be filled.
constexpr float CONTROL_FONT = 16.0f;
// What the loading text leaves free at the window's right edge: the HUD readout's box
// (8 px from the edge, 12 px of padding around a text of at most 280 px wherever in
// the world the player is) and a gap of 12 px.
constexpr float READOUT_CLEARANCE = 320.0f;
// Enough for any message the loader gives; a longer one gives up the middle of its
// address first (see show_failure), and is cut at its end only when that is not enough.
constexpr std::uint32_t LOADING_TEXT_LINES = 6;
constexpr float ENTRY_FONT = 14.0f;
const engine::Color CONTROL_BACKGROUND = engine::Color::srgba(0.15f, 0.15f, 0.18f, 0.9f);
const engine::Color ENTRY_BACKGROUND = engine::Color::srgba(0.2f, 0.2f, 0.24f, 1.0f);
const engine::Color PANEL_BACKGROUND = engine::Color::srgba(0.06f, 0.06f, 0.08f, 0.94f);

Node control_node() {
    Node node;
    node.padding = Edges::axes(Val::px(12), Val::px(6));
    return node;
}

Node entry_node() {
    Node node;
    node.padding = Edges::axes(Val::px(8), Val::px(4));
    return node;
}

// A button with one text child; `marker` goes on the text.
template <class... TextMarkers>
engine::EntityCommands spawn_button(engine::ChildSpawner& parent, Node node, engine::Color background,
                                    std::string label, float font_size, Observer observer,
                                    TextMarkers... markers) {
    engine::EntityCommands button = parent.spawn(node, BackgroundColor{background}, Button{});
    button.with_children([&](engine::ChildSpawner& b) {
        b.spawn(Node{}, Text::with(std::move(label), font_size), markers...);
    });
    button.observe<Activate>(std::move(observer));
    return button;
}

// The marker argument serves only for its type, which selects the nodes to flip; its value is
// never read.
void toggle_display(engine::World& world, auto marker) {
    using Marker = decltype(marker);
    for (auto [e, node] : world.query<engine::Mut<Node>>(engine::With<Marker>{})) {
        // A node that is not None becomes None, and a None node becomes Flex, so a panel using
        // this must be laid out as Flex when it is shown.
        node.write().display = node->display == Display::None ? Display::Flex : Display::None;
    }
}

void toggle_appearance_dialog(engine::World& world, engine::Entity, const Activate&) {
    toggle_display(world, AppearanceDialog{});
}

// Observer of one race button.
Observer pick_race(character::Race race) {
    // The race is captured by value, so the observer does not depend on the loop variable it was
    // made from. The selection is read at the click and not when the button is built, so the sex
    // is the current one.
    return [race](engine::World& world, engine::Entity, const Activate&) {
        const character::Character& selected = world.resource<Selected>().character;
        // The empty braces reset every option to its default, while the sex carries over.
        world.commands().run_system_with(&pick, character::Character{race, {}, selected.female});
    };
}

Observer select_animation_entry(std::uint16_t id) {
    return [id](engine::World& world, engine::Entity, const Activate&) {
        world.commands().run_system_with(&choose_animation, id);
    };
}

// The menu is spawned before the button, so in the bottom-anchored column it opens above the
// button, which stays in place. It starts hidden and without entries; refresh_animation_menu fills
// it from AnimationList.
void spawn_animation_control(engine::ChildSpawner& group) {
    Node menu;
    menu.display = Display::None;
    menu.flex_wrap = FlexWrap::Wrap;
    menu.justify_content = JustifyContent::Center;
    menu.max_width = Val::percent(90);
    menu.padding = Edges::all(Val::px(8));
    menu.row_gap = menu.column_gap = Val::px(4);
    group.spawn(menu, BackgroundColor{PANEL_BACKGROUND}, AnimationMenu{});
    spawn_button(group, control_node(), CONTROL_BACKGROUND, "Animation: Stand", CONTROL_FONT,
                 &toggle_animation_menu, AnimationButtonText{});
}

void spawn_option_row(engine::ChildSpawner& dialog, std::size_t row) {
    Node node;
    node.align_items = AlignItems::Center;
    node.column_gap = Val::px(6);
    dialog.spawn(node).with_children([row](engine::ChildSpawner& r) {
        spawn_button(r, control_node(), CONTROL_BACKGROUND, "<", CONTROL_FONT, step_option(row, -1));
        // A fixed width keeps the ">" button from shifting when the label changes length, for
        // example from 9/12 to 10/12.
        Node label;
        label.width = Val::px(120);
        // The text stays empty until update_option_labels writes it; OptionLabel carries the row
        // that tells it which option to show.
        r.spawn(label, Text::with("", CONTROL_FONT), OptionLabel{row});
        spawn_button(r, control_node(), CONTROL_BACKGROUND, ">", CONTROL_FONT, step_option(row, 1));
    });
}

void spawn_appearance_controls(engine::ChildSpawner& group) {
    Node dialog;
    dialog.display = Display::None;
    dialog.flex_direction = FlexDirection::Column;
    dialog.padding = Edges::all(Val::px(10));
    dialog.row_gap = Val::px(4);
    group.spawn(dialog, BackgroundColor{PANEL_BACKGROUND}, AppearanceDialog{})
        .with_children([](engine::ChildSpawner& d) {
            for (const character::Race& race : character::RACES) {
                spawn_button(d, control_node(), CONTROL_BACKGROUND, std::string(race.name), CONTROL_FONT,
                             pick_race(race));
            }
            spawn_button(d, control_node(), CONTROL_BACKGROUND, "Male / Female", CONTROL_FONT, &toggle_sex);
            for (std::size_t row = 0; row < character::OPTION_COUNT; ++row) {
                spawn_option_row(d, row);
            }
        });
    spawn_button(group, control_node(), CONTROL_BACKGROUND, "Appearance", CONTROL_FONT,
                 &toggle_appearance_dialog);
}

// Choices are stored from zero and shown from one: a value that wraps to 2 among 5 choices reads
// "3/5". With no choice or a single one there is nothing to step through, so a dash is shown, and
// a count of zero never reaches wrap_option.
std::string option_label(std::size_t row, std::int32_t value, std::size_t count) {
    if (count < 2) {
        return fmt::format("{}: -", OPTION_NAMES[row]);
    }
    return fmt::format("{}: {}/{}", OPTION_NAMES[row], character::wrap_option(value, count) + 1, count);
}

}  // namespace

void setup(engine::World& world) {
    engine::Commands cmd = world.commands();
    Orbit orbit;
    // The transform is computed from the same Orbit that is stored beside it, so the camera's
    // first placement agrees with its orbit state.
    cmd.spawn(engine::Camera3d{}, orbit_transform(orbit), orbit);

    // A long text (a load failure naming a file server's address) wraps before the
    // readout's column at the top right instead of running over it and off the window.
    Node loading;
    loading.position_type = PositionType::Absolute;
    // Setting both left and right, with no width, makes the text box follow the window's width,
    // which is what gives wrapping its limit.
    loading.left = Val::px(180);
    loading.right = Val::px(READOUT_CLEARANCE);
    loading.top = Val::px(12);
    Text loading_text = Text::with("", CONTROL_FONT);
    loading_text.wrap = true;
    loading_text.max_lines = LOADING_TEXT_LINES;
    cmd.spawn(loading, std::move(loading_text), LoadingText{});

    Node animation_group;
    animation_group.position_type = PositionType::Absolute;
    // Pinning both sides stretches the group across the window, so that centring its items centres
    // the button and menu in the window.
    animation_group.left = animation_group.right = animation_group.bottom = Val::px(12);
    animation_group.flex_direction = FlexDirection::Column;
    animation_group.align_items = AlignItems::Center;
    animation_group.row_gap = Val::px(6);
    cmd.spawn(animation_group).with_children(spawn_animation_control);

    Node appearance_group;
    appearance_group.position_type = PositionType::Absolute;
    // Only the right and bottom edges are pinned, so the group is as wide as its content; End
    // alignment keeps the button at the right edge when the wider dialog opens above it.
    appearance_group.right = appearance_group.bottom = Val::px(12);
    appearance_group.flex_direction = FlexDirection::Column;
    appearance_group.align_items = AlignItems::End;
    appearance_group.row_gap = Val::px(6);
    cmd.spawn(appearance_group).with_children(spawn_appearance_controls);
}

void toggle_animation_menu(engine::World& world, engine::Entity, const Activate&) {
    toggle_display(world, AnimationMenu{});
}

// Keeps the race but resets the options, as pick_race does; step_option is the path that preserves
// them.
void toggle_sex(engine::World& world, engine::Entity, const Activate&) {
    const character::Character& selected = world.resource<Selected>().character;
    world.commands().run_system_with(&pick, character::Character{selected.race, {}, !selected.female});
}

Observer step_option(std::size_t row, std::int32_t step) {
    return [row, step](engine::World& world, engine::Entity, const Activate&) {
        // Works on a copy, so race, sex and the other rows go to pick unchanged and Selected is
        // not written here.
        character::Character next = world.resource<Selected>().character;
        // Wraps on overflow; the appearance wraps the value into its choices.
        next.options[row] = static_cast<std::int32_t>(static_cast<std::uint32_t>(next.options[row]) +
                                                      static_cast<std::uint32_t>(step));
        // The value may be outside the choices at this point: stepping back from 0 passes -1,
        // which option_label also accepts because it wraps before formatting.
        world.commands().run_system_with(&pick, next);
    };
}

void choose_animation(engine::World& world, std::uint16_t id) {
    double now = world.resource<engine::Time>().elapsed_secs_f64();
    // Storing the id together with the start time also marks the resource as changed, which is
    // what makes refresh_animation_menu update the button's text.
    world.resource_mut<Animation>().write() = Animation{now, id};
    for (auto [e, animated] : world.query<engine::Mut<Animated>>()) {
        for (const skeleton::AnimSequence& s : animated->skeleton->sequences) {
            // Only variation 0 of the id is taken. A skeleton without such a sequence keeps the
            // one it had chosen before, although the Animation resource already holds the new id.
            if (s.id == id && s.variation == 0) {
                animated.write().chosen = s;
                break;
            }
        }
    }
    // Choosing an entry closes the menu, whether or not a model had the sequence.
    for (auto [e, node] : world.query<engine::Mut<Node>>(engine::With<AnimationMenu>{})) {
        node.write().display = Display::None;
    }
}

void update_option_labels(engine::World& world) {
    // Either resource alone can alter a label: stepping an option changes the value before the
    // slash, another model's counts change the number after it.
    if (!world.is_resource_changed<Selected>() && !world.is_resource_changed<OptionCounts>()) {
        return;
    }
    const character::Character& selected = world.resource<Selected>().character;
    const OptionCounts& counts = world.resource<OptionCounts>();
    for (auto [e, text, label] : world.query<engine::Mut<Text>, OptionLabel>()) {
        // Clamping keeps a row that is too large within both arrays; it would show the last option
        // instead of reading past the end.
        std::size_t row = std::min(label.row, character::OPTION_COUNT - 1);
        text.write().value = option_label(row, selected.options[row], counts.counts[row]);
    }
}

void refresh_animation_menu(engine::World& world) {
    bool list_changed = world.is_resource_changed<AnimationList>();
    // A new animation alone needs only the button's text rewritten; the entries are rebuilt only
    // when the list itself changed.
    if (!list_changed && !world.is_resource_changed<Animation>()) {
        return;
    }
    const std::vector<AnimationName>& entries = world.resource<AnimationList>().entries;
    if (list_changed) {
        engine::Commands cmd = world.commands();
        for (auto [menu, marker] : world.query<AnimationMenu>()) {
            // The old entries are removed first, otherwise each new list would be appended to the
            // previous one.
            cmd.entity(menu).despawn_descendants().with_children([&entries](engine::ChildSpawner& m) {
                for (const AnimationName& entry : entries) {
                    spawn_button(m, entry_node(), ENTRY_BACKGROUND, entry.name, ENTRY_FONT,
                                 select_animation_entry(entry.id));
                }
            });
        }
    }
    std::uint16_t id = world.resource<Animation>().id;
    // This name stays when the current id is not in the list, for example while the list is still
    // empty. If an id occurs more than once, the first entry gives the name.
    std::string name = "Stand";
    for (const AnimationName& entry : entries) {
        if (entry.id == id) {
            name = entry.name;
            break;
        }
    }
    for (auto [e, text] : world.query<engine::Mut<Text>>(engine::With<AnimationButtonText>{})) {
        text.write().value = fmt::format("Animation: {}", name);
    }
}

void ViewerPlugin::build(engine::App& app) {
    // Without a loadable saved character the viewer starts with the default one. The choice is
    // made here so that Selected exists before any system runs.
    character::Character start = character::load_character().value_or(character::default_character());
    app.insert_resource(Pending{});
    app.insert_resource(Selected{start});
    // The first load starts after the UI exists, so its "Loading {}..." text shows.
    app.add_systems(engine::Startup, engine::chain({&setup, &start_load}));
    // These start out empty because the update systems fetch them unconditionally, even before a
    // model has supplied its data.
    app.insert_resource(OptionCounts{});
    app.insert_resource(Animation{});
    app.insert_resource(AnimationList{});
    app.add_systems(engine::Update, &refresh_animation_menu);
    // The chain makes animate run after spawn_model in the same frame. The orbit camera rests
    // while the free camera is on, so the two do not both steer the view.
    app.add_systems(engine::Update, {
                                        engine::chain({&spawn_model, &animate}),
                                        engine::system(&orbit_camera).run_if(&freecam::off),
                                        &update_option_labels,
                                    });
}

}  // namespace viewer
