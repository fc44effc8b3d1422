// Model loading, spawning and animation: a pick starts a loader thread; each frame
// the result for the selected character (only that one) becomes a skinned hierarchy,
// and every animated model's bones are posed with a short fade between animations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "engine/core/time.hpp"
#include "engine/render/skinning.hpp"
#include "player/viewer/viewer.hpp"
#include "player/state/state.hpp"
#include "base/loads.hpp"
#include "base/text.hpp"

namespace viewer {
namespace {

// Carries a chosen character from the pick to a posed model on screen. pick stores the selection
// and queues start_load, which gives a thread its own copies of the character and the cell.
// spawn_model empties the cell and uses only a result for the character selected now, so a late
// result for an earlier choice is dropped. spawn_loaded then replaces the old root and leaves an
// Animated on the new one, which animate reads to pose the joints and to fade between animations.
constexpr float CAMERA_DISTANCE_PER_HEIGHT = 1.8f;

// The race and sex of the last model whose camera distance was applied.
struct LastBody {
    // Empty until the first spawn, so the first model sets the camera distance.
    std::optional<std::pair<std::uint32_t, bool>> race_and_sex;
};

void set_loading_text(engine::World& world, const std::string& text, engine::ui::ByteRange shorten = {}) {
    for (auto [e, label] : world.query<engine::Mut<engine::ui::Text>>(engine::With<LoadingText>{})) {
        engine::ui::Text& write = label.write();
        write.value = text;
        // Written even when empty, so the range of an earlier failure is not applied to the new
        // text.
        write.shorten = shorten;
    }
}

// Shows a failed load. A cause that starts with a file's address or path ("<address>:
// http status: 404") gives up the middle of that address before the file's name when
// the text is too long for the loading text's lines, so the address's start, the
// file's name and the cause still show; cut at its end, a long address would take
// all the lines.
void show_failure(engine::World& world, const std::string& cause) {
    constexpr std::string_view PREFIX = "Failed to load model: ";
    const std::string_view address = std::string_view(cause).substr(0, cause.find(": "));
    const std::size_t name = address.rfind('/');
    engine::ui::ByteRange shorten;
    if (name != std::string_view::npos && name > 0) {
        // The range counts bytes of the full text, so the 22 bytes of the prefix are added. For
        // "a/b.m2: missing" the slash is at 1 and the range is 22 to 23, just the "a"; the slash
        // and the file's name stay.
        shorten = {PREFIX.size(), PREFIX.size() + name};
    }
    set_loading_text(world, fmt::format("{}{}", PREFIX, cause), shorten);
}

// Milliseconds since `start`, wrapped into the sequence's span.
std::uint32_t sequence_time(double now, double start, const skeleton::AnimSequence& s) {
    double ms = (now - start) * 1000.0;
    std::uint64_t t = 0;
    // Converting a double outside the integer's range is undefined, so large values are capped
    // first. A start in the future or a NaN time fails both tests and counts as 0.
    if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        t = std::numeric_limits<std::uint64_t>::max();
    } else if (ms > 0.0) {
        t = static_cast<std::uint64_t>(ms);
    }
    std::uint64_t span = s.end >= s.start ? s.end - s.start : 0;
    // Loops the sequence: 2.5 seconds into a span of 1000 ms gives 2500 % 1000 = 500. A span of 0,
    // or one that ends before it starts, is treated as 1 ms, which avoids a division by zero and
    // holds the time at 0.
    return static_cast<std::uint32_t>(t % std::max<std::uint64_t>(span, 1));
}

// Milliseconds of application time for sample_bone, independent of when an animation started. It
// stops at the 32-bit maximum, after about 49.7 days, and does not wrap.
std::uint32_t global_clock(double now) {
    double ms = std::clamp(now * 1000.0, 0.0, 4294967295.0);
    return static_cast<std::uint32_t>(ms);
}

// Returns a copy of the first sequence with this id and variation 0, or none when the model lacks
// it.
std::optional<skeleton::AnimSequence> base_sequence(const skeleton::Skeleton& skeleton, std::uint16_t id) {
    for (const skeleton::AnimSequence& s : skeleton.sequences) {
        if (s.id == id && s.variation == 0) {
            return s;
        }
    }
    return std::nullopt;
}

// Exact comparison suffices because animate copies start times from frame to frame and does not
// recompute them.
bool same_start(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// Weight 0 gives `from` and 1 gives `to`. Rotations turn along the shorter arc, while translation
// and scale mix linearly: 0 and 4 at weight 0.25 give 1.
engine::Transform blend(const engine::Transform& from, const engine::Transform& to, float w) {
    engine::Transform out;
    out.rotation = skeleton::slerp_shortest(from.rotation, to.rotation, w);
    out.translation = from.translation * (1.0f - w) + to.translation * w;
    out.scale = from.scale * (1.0f - w) + to.scale * w;
    return out;
}

// Spawns the model's entities; the commands take effect after the spawning system.
void spawn_loaded(engine::World& world, const character::Character& who, LoadedModel& model) {
    engine::Commands cmd = world.commands();
    for (auto [root, marker] : world.query<ModelRoot>()) {
        cmd.entity(root).despawn();
    }

    // Handles in texture order, so that a part's texture index can be used on them directly.
    std::vector<engine::Handle<engine::Image>> images;
    {
        engine::Mut<engine::Assets<engine::Image>> store =
            world.resource_mut<engine::Assets<engine::Image>>();
        for (engine::Image& image : model.textures) {
            images.push_back(store.write().add(std::move(image)));
        }
    }

    engine::Transform place;
    // Without a Player the model stands at the default transform. With one it appears where the
    // player stands, already turned, and its height is passed on to the Player's readers.
    if (engine::Mut<walk::Player> player = world.get_resource_mut<walk::Player>()) {
        player.write().model_height = model.height;
        place = engine::Transform::from_xyz(player->x, player->y, player->z);
        place.rotation = glm::angleAxis(player->facing + player->move_yaw, glm::vec3(0.0f, 1.0f, 0.0f));
    }
    engine::Entity root = cmd.spawn(place, ModelRoot{}).id();

    const skeleton::Skeleton& bones = *model.skeleton;
    std::vector<engine::Entity> joints = spawn_bone_entities(bones.bones, cmd);
    for (std::size_t i = 0; i < joints.size(); ++i) {
        // Every bone hangs under the root first; a parent that would close a loop in a
        // damaged model is refused by set_parent, leaving that bone under the root.
        cmd.entity(joints[i]).set_parent(root);
    }
    for (std::size_t i = 0; i < joints.size(); ++i) {
        std::optional<std::size_t> parent = bones.bones[i].parent;
        // A parent index past the bone list is ignored, and the bone stays under the root.
        if (parent && *parent < joints.size()) {
            cmd.entity(joints[i]).set_parent(joints[*parent]);
        }
    }
    // Identity matrices mean the joints' transforms act directly on the vertices as the mesh
    // stores them. The list needs one entry per joint, and all parts share it.
    engine::Handle<engine::SkinnedMeshInverseBindposes> bind_poses =
        world.resource_mut<engine::Assets<engine::SkinnedMeshInverseBindposes>>().write().add(
            engine::SkinnedMeshInverseBindposes{std::vector<glm::mat4>(joints.size(), glm::mat4(1.0f))});

    for (ModelPart& part : model.parts) {
        // An index past the textures falls back to the first image, so the model must bring at
        // least one.
        engine::Handle<engine::Image> texture =
            part.texture < images.size() ? images[part.texture] : images.front();
        engine::Handle<engine::StandardMaterial> material =
            world.resource_mut<engine::Assets<engine::StandardMaterial>>().write().add(
                part_material(part, texture));
        // The mesh is moved out, as the images were above, so the LoadedModel cannot be spawned a
        // second time.
        engine::Handle<engine::Mesh> mesh =
            world.resource_mut<engine::Assets<engine::Mesh>>().write().add(std::move(part.mesh));
        cmd.spawn(engine::Transform{}, engine::Mesh3d{mesh},
                  engine::MeshMaterial3d<engine::StandardMaterial>{material},
                  engine::SkinnedMesh{bind_poses, joints})
            .set_parent(root);
    }

    // Only a different list is written, so the menu is rebuilt only on a change.
    if (world.resource<AnimationList>().entries != model.animations) {
        world.resource_mut<AnimationList>().write().entries = model.animations;
    }

    const Animation& animation = world.resource<Animation>();
    std::optional<skeleton::AnimSequence> start = base_sequence(bones, animation.id);
    if (!start) {
        // The chosen animation may be missing from this model. The fallback does not change the
        // Animation resource, so a later model that has the animation plays it again.
        start = base_sequence(bones, 0);
    }
    if (start) {
        // With no current animation and no fade recorded, the first frame shows the starting
        // animation at full weight.
        cmd.entity(root).insert(
            Animated{std::nullopt, std::nullopt, std::nullopt, joints, model.skeleton, *start});
    } else {
        // The root then gets no Animated, so animate passes it by and its joints keep the identity
        // transforms they were spawned with.
        text::print_line("[viewer] model has no Stand animation");
    }

    LastBody& last = world.local<LastBody>();
    // Only race and sex are compared, so a new hair style or skin leaves the camera distance as
    // the user set it. A model of height 2 puts the camera at 2 * 1.8 = 3.6.
    std::pair<std::uint32_t, bool> body{who.race.id, who.female};
    if (last.race_and_sex != body) {
        last.race_and_sex = body;
        for (auto [e, orbit] : world.query<engine::Mut<Orbit>>()) {
            orbit.write().distance = model.height * CAMERA_DISTANCE_PER_HEIGHT;
        }
    }
}

}  // namespace

engine::AlphaMode alpha_mode(std::uint16_t blend_mode) {
    switch (blend_mode) {
        case 0: return engine::AlphaMode::Opaque;
        case 1: return engine::AlphaMode::Mask;
        case 2: return engine::AlphaMode::Blend;
        case 5:
        case 6: return engine::AlphaMode::Multiply;
        // Takes modes 3 and 4 and any value above 6.
        default: return engine::AlphaMode::Add;
    }
}

engine::StandardMaterial part_material(const ModelPart& part, engine::Handle<engine::Image> texture) {
    engine::StandardMaterial m;
    m.base_color = engine::Color::WHITE;
    m.base_color_texture = std::move(texture);
    m.perceptual_roughness = 0.9f;
    m.metallic = 0.0f;
    m.reflectance = 0.0f;
    m.double_sided = true;
    // No face is culled, so surfaces that are a single layer of triangles can be seen from both
    // sides.
    m.cull_mode = std::nullopt;
    m.unlit = part.unlit;
    m.alpha_mode = alpha_mode(part.blend_mode);
    // Matters only in Mask mode, where pixels with alpha below one half are not drawn.
    m.alpha_cutoff = 0.5f;
    return m;
}

// Entity i belongs to bone i, an order that the skinned meshes and animate both rely on. The
// joints have no parents yet; spawn_loaded attaches them.
std::vector<engine::Entity> spawn_bone_entities(const std::vector<skeleton::Bone>& bones,
                                                engine::Commands& commands) {
    std::vector<engine::Entity> joints;
    joints.reserve(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
        joints.push_back(commands.spawn(engine::Transform::identity()).id());
    }
    return joints;
}

std::optional<LoadResult> find_selected_model(std::vector<PendingLoad>& taken,
                                              const character::Character& selected) {
    for (PendingLoad& load : taken) {
        if (load.character == selected) {
            // The result is moved out of its entry, so `taken` should not be searched again for
            // it.
            return std::move(load.result);
        }
    }
    return std::nullopt;
}

void pick(engine::World& world, character::Character character) {
    engine::Mut<Selected> selected = world.resource_mut<Selected>();
    // Picking the current character again neither saves nor reloads it.
    if (selected->character == character) {
        return;
    }
    selected.write().character = character;
    character::save_character(character);
    // Queued after the selection is written, because start_load reads the character from Selected.
    world.commands().run_system(&start_load);
}

void start_load(engine::World& world) {
    character::Character who = world.resource<Selected>().character;
    set_loading_text(world, fmt::format("Loading {}...", character::display_name(who)));
    pending::Cell<PendingLoad> cell = world.resource<Pending>().cell;
    // The thread works on copies of the cell and the character and does not touch the world. The
    // guard parameter lives until the load has ended, whether it succeeded or not.
    loading::spawn_counted([cell, who](loading::LoadGuard) { model_load_thread(cell, who); });
}

void spawn_model(engine::World& world) {
    // Runs every frame, mostly with nothing to take, so change detection is bypassed to keep
    // Pending from looking changed each time.
    std::vector<PendingLoad> taken = world.resource_mut<Pending>().bypass_change_detection().cell.take_all();
    if (taken.empty()) {
        return;
    }
    character::Character who = world.resource<Selected>().character;
    std::optional<LoadResult> result = find_selected_model(taken, who);
    if (!result) {
        return;
    }
    if (!*result) {
        // The old model is not despawned on this path, so it stays on screen under the failure
        // text.
        show_failure(world, result->error());
        return;
    }
    LoadedModel& model = **result;
    set_loading_text(world, character::display_name(who));
    engine::Mut<Selected> selected = world.resource_mut<Selected>();
    // Written only when different, so systems that react to changes stay idle otherwise. The
    // corrected options are not saved here; pick does the saving.
    if (selected->character.options != model.options) {
        selected.write().character.options = model.options;
    }
    engine::Mut<OptionCounts> counts = world.resource_mut<OptionCounts>();
    if (counts->counts != model.option_counts) {
        counts.write().counts = model.option_counts;
    }
    // Comes last because it moves the textures and meshes out of the model.
    spawn_loaded(world, who, model);
}

void animate(engine::World& world) {
    double now = world.resource<engine::Time>().elapsed_secs_f64();
    std::uint32_t g = global_clock(now);
    const Animation& chosen = world.resource<Animation>();
    for (auto [e, animated_mut] : world.query<engine::Mut<Animated>>()) {
        Animated& a = animated_mut.write();
        // The walk's override wins over the menu's animation. All models without one share the
        // menu's start time.
        Playing play = a.walk ? *a.walk : Playing{a.chosen, chosen.start};
        // A new start time alone counts as a change, so choosing the running animation again
        // restarts it with a fade.
        if (a.current && (a.current->sequence.id != play.sequence.id ||
                          a.current->sequence.variation != play.sequence.variation ||
                          !same_start(a.current->start, play.start))) {
            // The old animation keeps its own start time and goes on moving while it fades. A
            // change in the middle of a fade replaces the one already fading, so at most two poses
            // are mixed.
            a.previous = FadingOut{a.current->start, a.current->sequence, now};
        }
        a.current = play;
        float w = 1.0f;
        if (a.previous) {
            float x = static_cast<float>((now - a.previous->blend_start) / FADE_SECONDS);
            if (x < 1.0f) {
                // Smooth easing with no speed at either end: 0.05 s into the 0.2 s fade x is 0.25
                // and the weight 0.0625 * 2.5 = 0.156. In the frame of the change it is 0, so the
                // pose does not jump.
                w = x * x * (3.0f - 2.0f * x);
            } else {
                // Cleared before the bones are sampled, so a finished fade costs no second sample
                // per bone.
                a.previous.reset();
            }
        }
        const skeleton::Skeleton& skeleton = *a.skeleton;
        std::uint32_t t = sequence_time(now, play.start, play.sequence);
        std::uint32_t t_prev = a.previous ? sequence_time(now, a.previous->start, a.previous->sequence) : 0;
        for (std::size_t i = 0; i < a.joints.size() && i < skeleton.bones.size(); ++i) {
            engine::Mut<engine::Transform> joint = world.get_mut<engine::Transform>(a.joints[i]);
            if (!joint) {
                // A joint entity may be gone or lack a transform; the other bones are still posed.
                continue;
            }
            engine::Transform pose = skeleton::sample_bone(skeleton, i, play.sequence, t, g);
            if (a.previous) {
                engine::Transform from = skeleton::sample_bone(skeleton, i, a.previous->sequence, t_prev, g);
                pose = blend(from, pose, w);
            }
            joint.write() = pose;
        }
    }
}

}  // namespace viewer
