// The model viewer: builds the player's character model on a loader thread, spawns
// it as a skinned, textured hierarchy, plays its animations with a short cross-fade,
// and shows the viewer's controls (animation menu, appearance dialog, loading text).
//
// Sections: the loaded model and its builder; resources and components; systems
// and observers; the plugin. The orbit camera lives in "player/viewer/orbit.hpp".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data/dbc.hpp"
#include "engine/app/app.hpp"
#include "engine/assets/image.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/ui/ui.hpp"
#include "player/character/character.hpp"
#include "player/skeleton/skeleton.hpp"
#include "player/viewer/orbit.hpp"
#include "shell/pending.hpp"

namespace viewer {

// ---------------------------------------------------------------- loaded model

// One visible part of the character: a mesh with one texture and one material setting.
struct ModelPart {
    engine::Mesh mesh;  // triangle list with joint indices and weights
    std::size_t texture = 0;  // into LoadedModel::textures
    std::uint16_t blend_mode = 0;  // the batch material's blending mode
    bool unlit = false;
};

// A base animation of the model and its name from "animationdata".
struct AnimationName {
    std::uint16_t id = 0;
    std::string name;

    friend bool operator==(const AnimationName&, const AnimationName&) = default;
};

// The finished character, handed from a loader thread to the world.
struct LoadedModel {
    std::vector<ModelPart> parts;  // in the skin's batch order; never empty
    std::vector<engine::Image> textures;  // 0..2: body, hair, extra skin; then the model's own files
    std::shared_ptr<const skeleton::Skeleton> skeleton;
    std::vector<AnimationName> animations;  // ids ascending, unique
    float height = 0.0f;  // highest vertex above the feet, at least 0
    std::array<std::size_t, character::OPTION_COUNT> option_counts{};
    std::array<std::int32_t, character::OPTION_COUNT> options{};
};

using LoadResult = tl::expected<LoadedModel, std::string>;

// The three texture groups come first in LoadedModel::textures.
inline constexpr std::size_t GROUP_TEXTURES = 3;

// Builds the character's model: appearance, model file, skin, skeleton, animation
// names, textures and meshes. Every file comes through `fetch`.
LoadResult build_character_model(const character::Character& character,
                                 const character::Fetch& fetch = assets::fetch_asset);

// Draws the layers over the first one (the base); no layers give a 1 x 1 white image.
// Fails only when the base cannot be loaded; a missing overlay is skipped with a message.
tl::expected<engine::Image, std::string> composite_skin(const std::vector<character::SkinLayer>& layers,
                                                        const character::Fetch& fetch = assets::fetch_asset);

// A BLP file's first mip level as 8-bit RGBA.
tl::expected<engine::Image, std::string> load_rgba_texture(
    std::string_view path, const character::Fetch& fetch = assets::fetch_asset);

// The name of each id from "animationdata", "#{id}" when the table lacks it.
std::vector<AnimationName> animation_names(const std::vector<std::uint16_t>& ids, const dbc::Dbc& table);

// Whether a submesh with this id is shown under the geoset choices.
bool submesh_visible(std::uint16_t id,
                     const std::array<character::GeosetChoice, character::GEOSET_COUNT>& geosets);

// The error of a model whose batches are all hidden.
std::string no_visible_submeshes();

// ---------------------------------------------------------------- resources and components

// A finished load: the character it was started for and its result.
struct PendingLoad {
    character::Character character;
    LoadResult result;
};

// Resource: results handed over by the loader threads.
struct Pending {
    pending::Cell<PendingLoad> cell;
};

// Resource: the character that should be shown.
struct Selected {
    character::Character character;
};

// Resource: the animation chosen from the menu and when it was chosen.
struct Animation {
    double start = 0.0;  // application time, seconds
    std::uint16_t id = 0;  // 0 is Stand
};

// Resource: the current model's base animations, for the menu.
struct AnimationList {
    std::vector<AnimationName> entries;
};

// Resource: number of choices of each appearance option of the current model.
struct OptionCounts {
    std::array<std::size_t, character::OPTION_COUNT> counts{};
};

// Marker of the spawned character's root entity.
struct ModelRoot {};

// An animation being played and the application time (seconds) it started at.
struct Playing {
    skeleton::AnimSequence sequence;
    double start = 0.0;
};

// The animation being faded out.
struct FadingOut {
    double start = 0.0;  // its own start time
    skeleton::AnimSequence sequence;
    double blend_start = 0.0;  // when the fade began
};

// On the model root: its animation state.
struct Animated {
    std::optional<Playing> walk;  // the walk's override, played instead of `chosen`
    std::optional<Playing> current;  // what the last frame played
    std::optional<FadingOut> previous;  // none when no fade runs
    std::vector<engine::Entity> joints;  // bone entities in bone order
    std::shared_ptr<const skeleton::Skeleton> skeleton;
    skeleton::AnimSequence chosen;  // the menu's animation
};

// Marker of the loading text ("Loading {}...", the character's name, or the failure).
struct LoadingText {};
// Marker of the animation menu node, whose children are the entries.
struct AnimationMenu {};
// Marker of the animation button's text.
struct AnimationButtonText {};
// Marker of the appearance dialog node.
struct AppearanceDialog {};
// On each option label: its row (0 skin, 1 face, 2 hair, 3 hair color, 4 facial).
struct OptionLabel {
    std::size_t row = 0;
};

// Option names by row.
inline constexpr std::array<std::string_view, character::OPTION_COUNT> OPTION_NAMES = {
    "Skin", "Face", "Hair", "Hair color", "Facial"};

// The seconds a change of animation fades over.
inline constexpr double FADE_SECONDS = 0.2;

// ---------------------------------------------------------------- systems

// Loader thread body: builds the model, reports it and hands it over.
void model_load_thread(pending::Cell<PendingLoad> cell, character::Character character);

// One-shot: selects, saves and loads `character` unless it is already selected.
void pick(engine::World& world, character::Character character);
// Start-up and one-shot: starts a load of the selected character.
void start_load(engine::World& world);
// Update: spawns the finished model of the selected character; drops stale results.
void spawn_model(engine::World& world);
// Update, after spawn_model: poses every animated model's bones.
void animate(engine::World& world);

// The result of the first entry for `selected`; earlier entries are dropped.
std::optional<LoadResult> find_selected_model(std::vector<PendingLoad>& taken,
                                              const character::Character& selected);
// One identity-transform entity per bone, in bone order.
std::vector<engine::Entity> spawn_bone_entities(const std::vector<skeleton::Bone>& bones,
                                                engine::Commands& commands);

// The alpha mode of a batch's blending mode.
engine::AlphaMode alpha_mode(std::uint16_t blend_mode);
// The material a part is drawn with.
engine::StandardMaterial part_material(const ModelPart& part, engine::Handle<engine::Image> texture);

// Start-up: spawns the camera and the viewer's UI.
void setup(engine::World& world);

using Observer = std::function<void(engine::World&, engine::Entity, const engine::ui::Activate&)>;

// Observers of the viewer's buttons.
void toggle_animation_menu(engine::World& world, engine::Entity, const engine::ui::Activate&);
void toggle_sex(engine::World& world, engine::Entity, const engine::ui::Activate&);
// The observer of an option's "<" (step -1) or ">" (step +1) button.
Observer step_option(std::size_t row, std::int32_t step);

// One-shot: plays animation `id` on every animated model and closes the menu.
void choose_animation(engine::World& world, std::uint16_t id);
// Update: rewrites the option labels when the selection or the counts changed.
void update_option_labels(engine::World& world);
// Update: rebuilds the animation menu and relabels its button when they changed.
void refresh_animation_menu(engine::World& world);

// Restores the saved appearance, inserts the viewer's resources and registers its
// start-up and per-frame systems.
class ViewerPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::viewer::ViewerPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace viewer
