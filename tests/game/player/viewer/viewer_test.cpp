// The viewer in an App without a GPU: spawning the selected character's model and
// dropping stale results, the camera distance rule, picks, the animation cross-fade,
// and the labels, menu and buttons of the viewer's UI. Models are built from the demo
// zone's character files and handed in through the pending cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/render/skinning.hpp"
#include "player/viewer/viewer.hpp"
#include "player/walk/walk.hpp"
#include "base/loads.hpp"

namespace viewer {
namespace {

using character::Character;
using character::RACES;

const Character NIGHT_ELF_FEMALE = character::default_character();
// The empty braces are the options, which makes them five zeros; the last value is the sex, false
// for male.
const Character ORC_MALE{RACES[1], {}, false};

// Builds a model on the calling thread from the demo zone on disk. A function that returns a value
// can't use ASSERT, so a failed build is recorded with EXPECT and an empty model comes back; the
// test then goes on and fails.
LoadedModel demo_model(const Character& who) {
    character::Fetch fetch = [](std::string_view path) {
        return assets::detail::fetch_from(VELMORA_DEMO_ZONE, path, std::nullopt, {});
    };
    LoadResult model = build_character_model(who, fetch);
    EXPECT_TRUE(model) << model.error();
    return model ? std::move(*model) : LoadedModel{};
}

// Keeps "character.json" beside the test program as it was before the test.
class SavedFileGuard {
public:
    // The constructor only reads; the file stays in place, and a test that needs other content
    // writes it afterwards. Create the guard before the first pick, because a pick of a new
    // character overwrites the file.
    SavedFileGuard() : path_(*character::character_file_path()) {
        std::ifstream in(path_, std::ios::binary);
        if (in)
            old_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs on an early return from a failed ASSERT as well. A file that didn't exist before is
    // removed again, with the error code overload so that the destructor can't throw.
    ~SavedFileGuard() {
        std::error_code ignored;
        if (old_) {
            std::ofstream(path_, std::ios::binary) << *old_;
        } else {
            std::filesystem::remove(path_, ignored);
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    // Empty means there was no file, which differs from a file with no bytes: the first is removed
    // at the end, the second is written back.
    std::optional<std::string> old_;
};

TEST(PartMaterial, BlendModesChooseTheAlphaMode) {
    using engine::AlphaMode;
    // The place in this list is the blend mode, so mode 2 is Blend and mode 5 is Multiply.
    const AlphaMode modes[] = {AlphaMode::Opaque,   AlphaMode::Mask, AlphaMode::Blend,
                               AlphaMode::Add,      AlphaMode::Add,  AlphaMode::Multiply,
                               AlphaMode::Multiply, AlphaMode::Add,  AlphaMode::Add};
    for (std::uint16_t blend = 0; blend < 9; ++blend) {
        EXPECT_EQ(alpha_mode(blend), modes[blend]) << blend;
    }
    // A mode past the known ones, as a damaged file may hold, falls back to Add instead of reading
    // past a table.
    EXPECT_EQ(alpha_mode(65535), AlphaMode::Add);
    ModelPart part;
    part.blend_mode = 1;
    part.unlit = true;
    engine::StandardMaterial m = part_material(part, {});
    EXPECT_EQ(m.alpha_mode, AlphaMode::Mask);
    EXPECT_EQ(m.alpha_cutoff, 0.5f);
    EXPECT_TRUE(m.unlit);
    EXPECT_TRUE(m.double_sided);
    // No cull mode means back faces are drawn, which goes with the double-sided lighting above.
    EXPECT_EQ(m.cull_mode, std::nullopt);
    EXPECT_EQ(m.perceptual_roughness, 0.9f);
    EXPECT_EQ(m.reflectance, 0.0f);
    EXPECT_EQ(m.metallic, 0.0f);
}

// Hands a finished load to the viewer, as a loader thread does.
void hand_in_to(engine::World& world, const Character& who, LoadResult result) {
    pending::Cell<PendingLoad> cell = world.resource<Pending>().cell;  // shares the store
    // This only queues the result. Nothing in the world changes until spawn_model drains the cell
    // in a later update.
    cell.push(PendingLoad{who, std::move(result)});
}

// The viewer's resources and systems, with loads handed in by the test instead of
// the start-up load thread.
class ViewerGame : public ::testing::Test {
protected:
    // Does by hand what the plugin would do, but without starting a load, so the results a test
    // sees are the ones it handed in. Time moves only through frame(), as the app reads the manual
    // clock.
    void SetUp() override {
        app.insert_resource(engine::FrameClock{clock});
        app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::AssetPlugin{});
        app.init_asset<engine::Mesh>();
        app.init_asset<engine::StandardMaterial>();
        app.init_asset<engine::SkinnedMeshInverseBindposes>();
        app.insert_resource(walk::Player{});
        app.insert_resource(Pending{});
        app.insert_resource(Selected{NIGHT_ELF_FEMALE});
        app.insert_resource(OptionCounts{});
        app.insert_resource(Animation{});
        app.insert_resource(AnimationList{});
        app.add_systems(engine::Startup, &setup);
        app.add_systems(engine::Update, &refresh_animation_menu);
        // The chain puts spawning before animating, so a new model already has a playing animation
        // after the frame that spawned it. Labels and menu have no such order, which is why tests
        // that read them run one frame more.
        app.add_systems(engine::Update, {engine::chain({&spawn_model, &animate}), &update_option_labels});
        // The first update runs setup, so the labels, the menu and the camera exist before a test
        // body begins.
        frame();
    }
    // The default step is 0.1 s, half the length of an animation fade.
    void frame(std::uint64_t ns = 100'000'000) {
        clock->advance_ns(ns);
        app.update();
    }
    engine::World& world() { return app.world(); }
    void hand_in(const Character& who, LoadResult result) { hand_in_to(world(), who, std::move(result)); }
    // One marker per shown model, so the size of this list tells whether a model was spawned,
    // replaced or dropped.
    std::vector<engine::Entity> roots() {
        std::vector<engine::Entity> out;
        for (auto [e, marker] : world().query<ModelRoot>())
            out.push_back(e);
        return out;
    }
    // Collects the texts of the entities that carry the given marker, in query order; for option
    // labels the tests expect that to be the order of the rows.
    template <class Marker>
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto [e, text] : world().query<engine::ui::Text>(engine::With<Marker>{}))
            out.push_back(text.value);
        return out;
    }
    std::string loading_text() { return texts<LoadingText>().at(0); }
    // Gives a reference into the world's storage. It needs a model that has the Animated
    // component; one without a usable Stand has none, so ask the world for a pointer in that case.
    // Fetch it anew after a model is replaced.
    const Animated& animated() { return *world().get<Animated>(roots().at(0)); }
    float orbit_distance() {
        for (auto [e, orbit] : world().query<Orbit>())
            return orbit.distance;
        // A negative distance can't be mistaken for a real one, so a missing camera fails the
        // comparison.
        return -1.0f;
    }
    engine::ui::Display menu_display() {
        for (auto [e, node] : world().query<engine::ui::Node>(engine::With<AnimationMenu>{}))
            return node.display;
        // The tests check a closed menu for None, so a missing menu gives the other answer and
        // fails them.
        return engine::ui::Display::Flex;
    }

    // Shared with the app's FrameClock resource, so advancing it here is seen by the next update.
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::App app;
};

TEST_F(ViewerGame, StartsWithEmptyLabelsAndMenu) {
    EXPECT_EQ(texts<AnimationButtonText>(), std::vector<std::string>{"Animation: Stand"});
    std::vector<std::string> labels = texts<OptionLabel>();
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Skin: -", "Face: -", "Hair: -", "Hair color: -", "Facial: -"}));
    EXPECT_EQ(menu_display(), engine::ui::Display::None);
    EXPECT_TRUE(roots().empty());
    // Until a model arrives the camera has no height to go by and stays at this starting distance.
    EXPECT_EQ(orbit_distance(), 4.0f);
}

TEST_F(ViewerGame, SpawnsTheSelectedModelAsASkinnedHierarchy) {
    LoadedModel model = demo_model(NIGHT_ELF_FEMALE);
    // The height and the number of parts are read before the model is moved into the cell.
    float height = model.height;
    std::size_t parts = model.parts.size();
    hand_in(NIGHT_ELF_FEMALE, std::move(model));
    frame();
    ASSERT_EQ(roots().size(), 1u);
    EXPECT_EQ(loading_text(), "Night Elf Female");
    const Animated& a = animated();
    ASSERT_EQ(a.joints.size(), 12u);
    // The joints mirror the skeleton: a bone without a parent hangs under the model's root, others
    // under their parent's joint.
    EXPECT_EQ(world().parent(a.joints[0]), roots()[0]);
    EXPECT_EQ(world().parent(a.joints[1]), a.joints[0]);
    // A sequence is id, variation, start and end in milliseconds, so this is Stand from 0 to 2000.
    EXPECT_EQ(a.chosen, (skeleton::AnimSequence{0, 0, 0, 2000}));
    std::size_t skinned = 0;
    for (auto [e, skin] : world().query<engine::SkinnedMesh>()) {
        // The parts share one list of joints, so posing those joints moves the whole figure; the
        // parts themselves hang directly under the root.
        EXPECT_EQ(skin.joints, a.joints);
        EXPECT_EQ(world().parent(e), roots()[0]);
        ++skinned;
    }
    EXPECT_EQ(skinned, parts);
    EXPECT_EQ(world().resource<OptionCounts>().counts, (std::array<std::size_t, 5>{3, 3, 4, 4, 3}));
    EXPECT_EQ(world().resource<walk::Player>().model_height, height);
    // The camera distance is 1.8 times the model's height; a figure 2 units high would be seen
    // from 3.6.
    EXPECT_FLOAT_EQ(orbit_distance(), height * 1.8f);
    frame();  // the labels follow the counts
    EXPECT_EQ(texts<OptionLabel>(), (std::vector<std::string>{"Skin: 1/3", "Face: 1/3", "Hair: 1/4",
                                                              "Hair color: 1/4", "Facial: 1/3"}));
    EXPECT_EQ(
        world().resource<AnimationList>().entries,
        (std::vector<AnimationName>{
            {0, "Stand"}, {1, "Death"}, {4, "Walk"}, {5, "Run"}, {13, "Walkbackwards"}, {69, "EmoteDance"}}));
}

TEST_F(ViewerGame, BoneParentsThatLoopStayUnderTheRoot) {
    LoadedModel model = demo_model(NIGHT_ELF_FEMALE);
    // The model holds its skeleton as shared and const, so the test changes a copy and puts that
    // in its place.
    skeleton::Skeleton looped = *model.skeleton;
    looped.bones[0].parent = 1;  // 0 under 1 under 0
    looped.bones[1].parent = 0;
    model.skeleton = std::make_shared<const skeleton::Skeleton>(looped);
    hand_in(NIGHT_ELF_FEMALE, std::move(model));
    frame();
    const Animated& a = animated();
    // One link of the loop is kept, and the one that would close it is replaced by the root.
    // Otherwise neither joint would hang under the model, and walking up the parents would not
    // end.
    EXPECT_EQ(world().parent(a.joints[0]), a.joints[1]);
    EXPECT_EQ(world().parent(a.joints[1]), roots().at(0));
}

TEST_F(ViewerGame, DropsResultsForCharactersNoLongerSelected) {
    world().resource_mut<Selected>().write().character = ORC_MALE;
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    EXPECT_TRUE(roots().empty());
    // A stale result is taken out of the cell although nothing is spawned for it, so it can't turn
    // up again if that character is picked later.
    EXPECT_TRUE(world().resource<Pending>().cell.empty());
    EXPECT_EQ(loading_text(), "");

    // Several results at once: only the first for the selection is spawned.
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    // The first of the three results is stale, the second matches and is spawned, and the third
    // matches too but comes after it. The label therefore ends as the model's name and not as the
    // failure.
    hand_in(ORC_MALE, demo_model(ORC_MALE));
    hand_in(ORC_MALE, tl::unexpected(std::string("a later failure")));
    frame();
    EXPECT_EQ(roots().size(), 1u);
    EXPECT_EQ(loading_text(), "Orc Male");
}

TEST_F(ViewerGame, FailureShowsItsTextAndKeepsTheModel) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    engine::Entity shown = roots().at(0);
    hand_in(NIGHT_ELF_FEMALE, tl::unexpected(std::string("no visible submeshes")));
    frame();
    EXPECT_EQ(loading_text(), "Failed to load model: no visible submeshes");
    // The same entity must remain: a failed load neither removes the shown model nor builds it
    // again.
    EXPECT_EQ(roots(), std::vector<engine::Entity>{shown});
}

// Where each glyph of a laid-out text sits in the atlas: which characters show, in order.
std::vector<glm::ivec2> shown_glyphs(const engine::ui::TextLayout& layout) {
    std::vector<glm::ivec2> out;
    for (const engine::ui::GlyphQuad& q : layout.glyphs)
        out.push_back(q.atlas_min);
    return out;
}

// A failure naming a long address, too long for the loading text's lines, in windows of
// several sizes: the address's start, its file's name and the cause all show, within
// the lines and the room the loading text has.
TEST(ViewerLoadingText, ACutFailureKeepsTheAddressStartTheFileNameAndTheCause) {
    const std::string near_address = "http://assets.example.org:8080/velmora/zones/second/assets/" +
                                     std::string(51, 'x') + "/character/nightelf/female/nightelffemale.m2";
    ASSERT_EQ(near_address.size(), 154u);
    const std::string far_address = "http://assets.example.org:8080/velmora/" + std::string(3000, 'x') +
                                    "/character/nightelf/female/nightelffemale.m2";
    struct Case {
        glm::vec2 window;
        float scale;
        // Points at one of the two address strings above, which outlive the table.
        const std::string* address;
        std::string cause;
    } cases[] = {
        {{800, 600}, 1.0f, &near_address, "http status: 404"},
        {{800, 600}, 1.0f, &far_address, "connection failed: Connection refused"},
        {{1280, 720}, 1.0f, &far_address, "http status: 404"},
        {{1024, 768}, 1.0f, &far_address, "http status: 404"},
        {{1920, 1080}, 1.0f, &far_address, "http status: 404"},
        {{960, 540}, 2.0f, &far_address, "http status: 404"},
        {{3840, 2160}, 1.0f, &far_address, "http status: 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.x << " x " << c.window.y << " at " << c.scale << ", "
                                        << c.address->size() << " bytes");
        engine::App app;
        // There is no window here; this resource gives the UI its size and scale, and a fresh app
        // per case keeps one layout from affecting the next.
        app.insert_resource(engine::ui::UiViewport{c.window, c.scale});
        app.add_plugins(engine::TransformPlugin{}, engine::ui::UiPlugin{});
        app.insert_resource(Pending{});
        app.insert_resource(Selected{NIGHT_ELF_FEMALE});
        app.add_systems(engine::Startup, &setup);
        app.add_systems(engine::Update, &spawn_model);
        // Setup has to run in an update of its own before the failure is handed in, so that there
        // is a loading text to write to.
        app.update();
        const std::string cause = *c.address + ": " + c.cause;
        hand_in_to(app.world(), NIGHT_ELF_FEMALE, tl::unexpected(cause));
        app.update();

        engine::World& w = app.world();
        auto [entity, text] = *w.single<engine::ui::Text>(engine::With<LoadingText>{});
        // The component keeps the full message; the shortening happens in the layout, so the
        // checks below look at the glyphs and not at this string.
        ASSERT_EQ(text.value, "Failed to load model: " + cause);
        // The expected texts are laid out by the engine that laid out the screen, because
        // shown_glyphs compares places in its atlas.
        engine::ui::TextEngine& engine = *w.resource<engine::ui::UiText>().engine;
        auto glyphs_of = [&](const std::string& t) {
            return shown_glyphs(engine.layout(t, 16, engine::ui::JustifyText::Left, c.scale));
        };
        const float line = engine.layout("x", 16, engine::ui::JustifyText::Left, c.scale).size.y;
        // Cut at its end, the text would not show its file's name.
        const float room = c.window.x - 180 - 320;
        // Checks that the case tests something: laid out in full at this width, the message needs
        // more than the six lines allowed.
        ASSERT_GT(engine.layout(text.value, 16, engine::ui::JustifyText::Left, c.scale, {room}).size.y,
                  line * 6);

        const std::vector<glm::ivec2> shown = shown_glyphs(w.get<engine::ui::TextLayoutInfo>(entity)->layout);
        const std::vector<glm::ivec2> start = glyphs_of("Failed to load model: http://assets.example.org");
        const std::vector<glm::ivec2> end = glyphs_of("/nightelffemale.m2: " + c.cause);
        // The start and the end together must be shorter than what is shown. This keeps the two
        // ranges from overlapping and keeps the comparisons below inside the list.
        ASSERT_GT(shown.size(), start.size() + end.size());
        EXPECT_TRUE(std::equal(start.begin(), start.end(), shown.begin()));
        EXPECT_TRUE(
            std::equal(end.begin(), end.end(), shown.end() - static_cast<std::ptrdiff_t>(end.size())));

        const engine::ui::ComputedNode& box = *w.get<engine::ui::ComputedNode>(entity);
        // Six lines is the limit on the box's height; the small extra absorbs float rounding.
        EXPECT_LE(box.rect.size().y, line * 6 + 0.01f);
        for (const engine::ui::UiQuad& q : w.resource<engine::ui::UiDrawList>().quads) {
            // The draw list holds the quads of the whole UI, so this picks out the glyphs that
            // begin inside the loading text's box.
            if (q.glyph && box.rect.contains(q.rect.min)) {
                // A pixel or two of slack is left at the sides, since a glyph's quad may reach
                // slightly past the line's edge.
                EXPECT_GE(q.rect.min.x, 180.0f - 2);
                EXPECT_LE(q.rect.max.x, c.window.x - 320 + 1);
                EXPECT_LE(q.rect.max.y, c.window.y);
            }
        }
    }
}

TEST_F(ViewerGame, CameraDistanceFollowsOnlyRaceAndSexChanges) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    for (auto [e, orbit] : world().query<engine::Mut<Orbit>>())
        orbit.write().distance = 10.0f;
    Character other_hair = NIGHT_ELF_FEMALE;
    // Option 3 is the hair color, so the model is loaded again while race and sex stay the same.
    other_hair.options[3] = 1;
    world().resource_mut<Selected>().write().character = other_hair;
    hand_in(other_hair, demo_model(other_hair));
    frame();
    EXPECT_EQ(roots().size(), 1u);
    EXPECT_EQ(orbit_distance(), 10.0f);
    world().resource_mut<Selected>().write().character = ORC_MALE;
    LoadedModel orc = demo_model(ORC_MALE);
    float height = orc.height;
    hand_in(ORC_MALE, std::move(orc));
    frame();
    EXPECT_FLOAT_EQ(orbit_distance(), height * 1.8f);
}

TEST_F(ViewerGame, SpawnWritesTheAppliedOptionsBack) {
    Character raw = NIGHT_ELF_FEMALE;
    raw.options = {5, -1, 3, 0, 7};
    // The selection has to equal the character handed in, raw options included, or the result
    // would be dropped as stale.
    world().resource_mut<Selected>().write().character = raw;
    hand_in(raw, demo_model(raw));
    frame();
    frame();
    // With counts of 3, 3, 4, 4 and 3 the raw values wrap: 5 % 3 = 2, -1 becomes 2, 3 and 0 are in
    // range, and 7 % 3 = 1. The selection then holds the options that are really shown.
    EXPECT_EQ(world().resource<Selected>().character.options, (std::array<std::int32_t, 5>{2, 2, 3, 0, 1}));
    EXPECT_EQ(texts<OptionLabel>()[0], "Skin: 3/3");
}

TEST_F(ViewerGame, PickSavesAndLoadsOnlyANewCharacter) {
    SavedFileGuard saved;
    std::uint64_t started = loading::LOADS_STARTED.load();
    // Picking the character that is already selected starts no load and leaves the loading text
    // alone.
    world().run_system_with(&pick, NIGHT_ELF_FEMALE);
    EXPECT_EQ(loading::LOADS_STARTED.load(), started);
    EXPECT_EQ(loading_text(), "");

    world().run_system_with(&pick, ORC_MALE);
    EXPECT_EQ(world().resource<Selected>().character, ORC_MALE);
    EXPECT_EQ(loading::LOADS_STARTED.load(), started + 1);
    // The text changes within the pick itself; no frame has run since.
    EXPECT_EQ(loading_text(), "Loading Orc Male...");
    EXPECT_EQ(character::load_character_from(saved.path()), ORC_MALE);
    // The test's asset root is empty: the load fails, and says so.
    for (int i = 0; i < 200 && loading_text() == "Loading Orc Male..."; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    // Checks the start of the text only: the first table to fail is fixed, but the cause after it
    // may vary.
    EXPECT_EQ(loading_text().rfind("Failed to load model: dbfilesclient/charsections.dbc: ", 0), 0u)
        << loading_text();
}

// The buttons of one option row: "<", the label, ">".
std::array<engine::Entity, 3> option_row(engine::World& world, std::size_t row) {
    for (auto [e, label] : world.query<OptionLabel>()) {
        if (label.row != row)
            continue;
        auto children = world.children(*world.parent(e));
        return {children[0], children[1], children[2]};
    }
    return {};
}

TEST_F(ViewerGame, ButtonsPickRacesSexesAndOptions) {
    SavedFileGuard saved;
    // Row 2 is the hair option. Triggering a button runs its handler at once, so no frame is
    // needed before the checks.
    auto [less, label, more] = option_row(world(), 2);
    world().trigger(more, engine::ui::Activate{});
    EXPECT_EQ(world().resource<Selected>().character.options, (std::array<std::int32_t, 5>{0, 0, 1, 0, 0}));
    world().trigger(less, engine::ui::Activate{});
    world().trigger(less, engine::ui::Activate{});
    // Two presses take 1 to 0 and then to -1. The selection keeps the raw number, and the wrapping
    // happens where the number of choices is known.
    EXPECT_EQ(world().resource<Selected>().character.options[2], -1);

    // The sex button resets the options; so does a race button.
    std::vector<engine::Entity> dialog_buttons;
    for (auto [e, marker] : world().query<AppearanceDialog>()) {
        auto children = world().children(e);
        dialog_buttons.assign(children.begin(), children.end());
    }
    // Eight race buttons come first, then the sex button at index 8, then the five option rows;
    // the indices below depend on this order.
    ASSERT_EQ(dialog_buttons.size(), 8u + 1u + 5u);
    world().trigger(dialog_buttons[8], engine::ui::Activate{});
    EXPECT_EQ(world().resource<Selected>().character, (Character{RACES[3], {}, false}));
    world().trigger(dialog_buttons[1], engine::ui::Activate{});
    // A race button keeps the sex, which the press before it had switched to male.
    EXPECT_EQ(world().resource<Selected>().character, ORC_MALE);
}

TEST_F(ViewerGame, PanelsToggleAndChoosingAnAnimationClosesTheMenu) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    // The first frame spawns the model and sets the list of animations, and the second gives the
    // menu time to follow.
    frame();
    engine::Entity button{};
    for (auto [e, text] : world().query<engine::ui::Text>(engine::With<AnimationButtonText>{})) {
        button = *world().parent(e);
    }
    world().trigger(button, engine::ui::Activate{});
    EXPECT_EQ(menu_display(), engine::ui::Display::Flex);
    world().trigger(button, engine::ui::Activate{});
    EXPECT_EQ(menu_display(), engine::ui::Display::None);
    // Opens the menu once more, so that the check after the choice shows the choice closing it.
    world().trigger(button, engine::ui::Activate{});

    // The menu's entries, in list order; the fourth is Run.
    std::vector<engine::Entity> entries;
    for (auto [e, marker] : world().query<AnimationMenu>()) {
        auto children = world().children(e);
        entries.assign(children.begin(), children.end());
    }
    ASSERT_EQ(entries.size(), 6u);
    world().trigger(entries[3], engine::ui::Activate{});
    EXPECT_EQ(menu_display(), engine::ui::Display::None);
    EXPECT_EQ(world().resource<Animation>().id, 5);
    // The choice reaches the shown model at once, while the button's text waits for the next
    // frame.
    EXPECT_EQ(animated().chosen.id, 5);
    frame();
    EXPECT_EQ(texts<AnimationButtonText>(), std::vector<std::string>{"Animation: Run"});

    // The same list again keeps the entries.
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    frame();
    std::vector<engine::Entity> again;
    for (auto [e, marker] : world().query<AnimationMenu>()) {
        auto children = world().children(e);
        again.assign(children.begin(), children.end());
    }
    // Comparing entities and not labels shows that the menu was left alone instead of being
    // rebuilt with the same words.
    EXPECT_EQ(again, entries);
    // A new model starts with the chosen animation.
    EXPECT_EQ(animated().chosen.id, 5);
}

TEST_F(ViewerGame, ADifferentAnimationListRebuildsTheMenu) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    world().run_system_with(&choose_animation, std::uint16_t{5});
    frame();
    // Asks the world again on each call, because a rebuilt menu has new entities.
    auto entries = [this] {
        std::vector<engine::Entity> out;
        for (auto [e, marker] : world().query<AnimationMenu>()) {
            auto children = world().children(e);
            out.assign(children.begin(), children.end());
        }
        return out;
    };
    std::vector<engine::Entity> old = entries();
    ASSERT_EQ(old.size(), 6u);
    EXPECT_EQ(texts<AnimationButtonText>(), std::vector<std::string>{"Animation: Run"});

    // The same character again, now without Run: new entries in list order, and the
    // button falls back to Stand while the chosen id stays.
    LoadedModel fewer = demo_model(NIGHT_ELF_FEMALE);
    // Only the list shown in the menu shrinks; the skeleton still has its Run sequence.
    fewer.animations = {{0, "Stand"}, {4, "Walk"}};
    hand_in(NIGHT_ELF_FEMALE, std::move(fewer));
    frame();
    frame();
    std::vector<engine::Entity> rebuilt = entries();
    ASSERT_EQ(rebuilt.size(), 2u);
    for (engine::Entity e : old) {
        // The old entries must be despawned, not just taken out of the menu, or they would pile up
        // with each new list.
        EXPECT_FALSE(world().is_alive(e));
    }
    std::vector<std::string> labels;
    for (engine::Entity e : rebuilt) {
        ASSERT_EQ(world().children(e).size(), 1u);
        labels.push_back(world().get<engine::ui::Text>(world().children(e)[0])->value);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Stand", "Walk"}));
    // The id is kept so that a later model which has the animation can play it.
    EXPECT_EQ(world().resource<Animation>().id, 5);
    EXPECT_EQ(texts<AnimationButtonText>(), std::vector<std::string>{"Animation: Stand"});
}

TEST_F(ViewerGame, OptionLabelsShowTheWrappedChoiceOrADash) {
    // Set by hand, without a model. With 0 or 1 choices there is nothing to choose, hence the
    // dash. Otherwise the option wraps upwards: -1 of 2 is index 1, shown as 2/2, and 5 of 5 is
    // index 0, shown as 1/5.
    world().resource_mut<OptionCounts>().write().counts = {0, 1, 2, 5, 3};
    // INT32_MIN checks that the wrapping doesn't negate the number, which would overflow. Its
    // remainder by 3 is -2, which wraps to index 1 and shows as 2/3.
    world().resource_mut<Selected>().write().character.options = {7, 3, -1, 5, INT32_MIN};
    frame();
    EXPECT_EQ(texts<OptionLabel>(), (std::vector<std::string>{"Skin: -", "Face: -", "Hair: 2/2",
                                                              "Hair color: 1/5", "Facial: 2/3"}));
}

TEST_F(ViewerGame, SingleMillisecondSequenceHoldsItsPose) {
    LoadedModel model = demo_model(NIGHT_ELF_FEMALE);
    skeleton::Skeleton still = *model.skeleton;
    for (skeleton::Bone& bone : still.bones) {
        // Clears the tracks and parents of the demo bones, so that the track set below is the one
        // thing that could move a joint.
        bone = skeleton::Bone{};
    }
    // The keys are at 100 and 101 ms with x going from 1 to 2, so any time that runs past the
    // sequence's start shows up as an x above 1.
    still.bones[0].translation = {std::nullopt, true, {100, 101}, {{1, 0, 0}, {2, 0, 0}}};
    // Start and end are both 100, a length of zero, which can't be used as a divisor when looping
    // the time.
    still.sequences = {{0, 0, 100, 100}};
    model.skeleton = std::make_shared<const skeleton::Skeleton>(still);
    hand_in(NIGHT_ELF_FEMALE, std::move(model));
    frame();
    for (int i = 0; i < 4; ++i) {
        // Steps of 1, 8, 15 and 22 ms, so the pose is sampled at uneven times.
        frame(i * 7'000'000 + 1'000'000);
        const engine::Transform& joint = *world().get<engine::Transform>(animated().joints[0]);
        EXPECT_EQ(joint.translation, glm::vec3(1, 0, 0)) << "frame " << i;
    }
}

TEST_F(ViewerGame, NewModelStartsWithTheChosenAnimationElseStand) {
    // The demo model has no animation 143: it starts with Stand, the choice stays.
    world().resource_mut<Animation>().write().id = 143;
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    EXPECT_EQ(animated().chosen, (skeleton::AnimSequence{0, 0, 0, 2000}));
    EXPECT_EQ(world().resource<Animation>().id, 143);

    // Without Stand (only a variation of it) the model keeps its rest pose.
    LoadedModel model = demo_model(NIGHT_ELF_FEMALE);
    skeleton::Skeleton no_stand = *model.skeleton;
    // Id 0 with variation 1 doesn't count as Stand, and Walk is not taken in its place.
    no_stand.sequences = {{0, 1, 0, 100}, {4, 0, 100, 200}};
    model.skeleton = std::make_shared<const skeleton::Skeleton>(no_stand);
    hand_in(NIGHT_ELF_FEMALE, std::move(model));
    testing::internal::CaptureStderr();
    frame();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[viewer] model has no Stand animation\n");
    ASSERT_EQ(roots().size(), 1u);
    // Without the component the model is still shown, but animate has nothing to play on it.
    EXPECT_EQ(world().get<Animated>(roots()[0]), nullptr);
}

TEST_F(ViewerGame, AnimationChangesFadeOverAFifthOfASecond) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    EXPECT_TRUE(animated().current.has_value());
    EXPECT_FALSE(animated().previous.has_value());  // the first frame does not fade
    world().run_system_with(&choose_animation, std::uint16_t{4});
    frame(50'000'000);
    ASSERT_TRUE(animated().previous.has_value());
    EXPECT_EQ(animated().previous->sequence.id, 0);
    EXPECT_EQ(animated().current->sequence.id, 4);
    frame(100'000'000);
    // Still within the fifth of a second, so the old sequence is kept for blending.
    EXPECT_TRUE(animated().previous.has_value());
    frame(100'000'000);  // 0.2 s after the change
    EXPECT_FALSE(animated().previous.has_value());

    // At rest, every joint holds the current animation's pose.
    const Animated& a = animated();
    double now = world().resource<engine::Time>().elapsed_secs_f64();
    // Walk lasts 1000 ms. The seconds since the start become milliseconds and wrap at its length,
    // so 1.25 s after the start is sampled at 250.
    auto t = static_cast<std::uint32_t>((now - world().resource<Animation>().start) * 1000.0) % 1000;
    engine::Transform want = skeleton::sample_bone(*a.skeleton, 0, a.chosen, t, 0);
    const engine::Transform& got = *world().get<engine::Transform>(a.joints[0]);
    // For unit quaternions a dot product near 1 means nearly the same rotation, which leaves room
    // for rounding.
    EXPECT_NEAR(glm::dot(got.rotation, want.rotation), 1.0f, 1e-4f);
}

TEST_F(ViewerGame, ChoosingAMissingAnimationRestartsTheCurrentOne) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    skeleton::AnimSequence stand = animated().chosen;
    frame();
    world().run_system_with(&choose_animation, std::uint16_t{143});
    EXPECT_EQ(world().resource<Animation>().id, 143);
    // The model has no animation 143, so it goes on with Stand, but the choice still restarts the
    // clock. That makes the old run of Stand the one to fade from.
    EXPECT_EQ(animated().chosen, stand);
    frame();
    ASSERT_TRUE(animated().previous.has_value());
    EXPECT_EQ(animated().previous->sequence, stand);  // fades from its own earlier pose
    frame();
    EXPECT_EQ(texts<AnimationButtonText>(), std::vector<std::string>{"Animation: Stand"});
}

TEST_F(ViewerGame, WalkOverridePlaysInsteadOfTheChosenAnimation) {
    hand_in(NIGHT_ELF_FEMALE, demo_model(NIGHT_ELF_FEMALE));
    frame();
    engine::Entity root = roots().at(0);
    skeleton::AnimSequence run{5, 0, 4000, 4666};
    // The override is set directly on the component, as a sequence and its start time. While it is
    // set it decides what plays; the choice made next is remembered but not heard.
    world().get_mut<Animated>(root).write().walk = Playing{run, 0.0};
    world().run_system_with(&choose_animation, std::uint16_t{4});
    frame();
    EXPECT_EQ(animated().current->sequence, run);
    world().get_mut<Animated>(root).write().walk.reset();
    frame();
    // Once the override is gone the remembered choice takes over, and the change fades from Run
    // like an ordinary one.
    EXPECT_EQ(animated().current->sequence.id, 4);
    EXPECT_EQ(animated().previous->sequence, run);
}

TEST(ViewerPlugin, StartsWithTheDefaultCharacterWhenTheSavedOneIsUnusable) {
    SavedFileGuard saved;
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the plugin reads it. The race name is matched with its case: "Orc" is not accepted,
    // while "orc" further down is.
    std::ofstream(saved.path(), std::ios::binary)
        << R"({"race": "Orc", "female": false, "options": [0, 0, 0, 0, 0]})";
    engine::App app;
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{}, engine::AssetPlugin{}, ViewerPlugin{});
    // The plugin reads the saved file while it is being added; no update has run yet.
    EXPECT_EQ(app.world().resource<Selected>().character, character::default_character());
    std::ofstream(saved.path(), std::ios::binary)
        << R"({"race": "orc", "female": false, "options": [0, 0, 0, 0, 0]})";
    engine::App second;
    second.add_plugins(ViewerPlugin{});
    EXPECT_EQ(second.world().resource<Selected>().character, ORC_MALE);
}

}  // namespace
}  // namespace viewer
