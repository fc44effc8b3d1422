// The HUD readout: game coordinates, compass heading and sector, its source, and its
// box kept clear of the viewer's loading text at the top of the window.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/core/transform.hpp"
#include "engine/ui/ui.hpp"
#include "player/freecam/freecam.hpp"
#include "player/hud/hud.hpp"
#include "player/orbit/orbit.hpp"
#include "player/viewer/viewer.hpp"
#include "player/walk/walk.hpp"

namespace {

// The checks climb from pure functions to a laid-out screen: rotations become headings and names,
// positions become readout text, then an app with the HUD plugin fills the readout, and last the
// drawn glyphs are compared with the readout's box. The shown coordinates are the scene's,
// reordered and shifted: X is z + 10311.3, Y is x + 832.5 and Z is y + 1326.4. The position comes
// from the player, or from the camera while the free camera is active; the heading comes from the
// camera in both cases. Text changes only in an update, so each change of state needs one before
// it is read.
constexpr float DEG = 3.1415927f / 180.0f;

// A camera looking horizontally at compass heading `degrees` (0 along +z, 90 along -x).
glm::quat looking_at_heading(float degrees) {
    engine::Transform t;
    // The sine is negated because headings grow clockwise from +z towards -x: 90 degrees gives
    // (-1, 0, 0).
    t.look_to({-std::sin(degrees * DEG), 0.0f, std::cos(degrees * DEG)}, {0, 1, 0});
    return t.rotation;
}

TEST(HudHeading, CardinalDirections) {
    struct Case {
        glm::vec3 look;
        const char* name;
        float degrees;
    };
    const Case cases[] = {
        {{0, 0, 1}, "N", 0.0f},
        {{-1, 0, 0}, "E", 90.0f},
        {{0, 0, -1}, "S", 180.0f},
        {{1, 0, 0}, "W", 270.0f},
    };
    for (const Case& c : cases) {
        engine::Transform t;
        t.look_to(c.look, {0, 1, 0});
        float degrees = hud::heading_degrees(t.rotation);
        // Rounding may put north just below 360. Adding 1, wrapping and subtracting 1 turns
        // 359.9999 into -0.0001, near the expected 0, and leaves 90, 180 and 270 as they are.
        EXPECT_NEAR(std::fmod(degrees + 1.0f, 360.0f) - 1.0f, c.degrees, 1e-3f) << c.name;
        EXPECT_EQ(hud::compass_name(degrees), c.name);
    }
}

TEST(HudHeading, SectorBoundariesBelongToTheNextNameClockwise) {
    struct Case {
        float degrees;
        const char* name;
    };
    // Sectors are 45 degrees wide, centred on their names, and own their lower edge: NE runs from
    // 22.5 up to, but not including, 67.5. The angle -10 is the same direction as 350 and gives N,
    // and NaN also falls to N.
    const Case cases[] = {
        {22.5f, "NE"}, {22.4f, "N"},  {67.5f, "E"}, {337.4f, "NW"}, {337.5f, "N"},
        {359.6f, "N"}, {-10.0f, "N"}, {NAN, "N"},   {0.0f, "N"},    {202.5f, "SW"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hud::compass_name(c.degrees), c.name) << c.degrees;
    }
}

TEST(HudText, PlayerAtTheOriginLookingNorth) {
    EXPECT_EQ(hud::readout_text({0, 0, 0}, looking_at_heading(0.0f)),
              "X 10311.3  Y 832.5  Z 1326.4\nFacing N (0)");
    // The number is rounded without wrapping, so 359.6 prints as 360 and not 0.
    EXPECT_EQ(hud::readout_text({2.0f, -1.0f, 100.0f}, looking_at_heading(359.6f)),
              "X 10411.3  Y 834.5  Z 1325.4\nFacing N (360)");
    // The coordinate line is 28 characters and the line break is one more, so the heading starts
    // at index 29. 200 is still below the SW edge at 202.5.
    EXPECT_EQ(hud::readout_text({0, 0, 0}, looking_at_heading(200.0f)).substr(29), "Facing S (200)");
}

class HudGame : public ::testing::Test {
protected:
    void SetUp() override {
        app.insert_resource(walk::Player{});
        app.add_plugins(hud::HudPlugin{});
    }
    std::string text() {
        auto one = app.world().single<engine::ui::Text>(engine::With<hud::Readout>{});
        return one ? std::get<1>(*one).value : "<no single readout>";
    }
    engine::App app;
};

TEST_F(HudGame, SpawnsItsBoxAndWaitsForTheCamera) {
    app.update();
    // The player exists already, but without an orbit camera there is no heading, so the text
    // stays empty.
    EXPECT_EQ(text(), "");
    auto box = app.world().single<engine::ui::Node, engine::ui::BackgroundColor>();
    ASSERT_TRUE(box);
    const engine::ui::Node& node = std::get<1>(*box);
    EXPECT_EQ(node.position_type, engine::ui::PositionType::Absolute);
    EXPECT_EQ(node.top, engine::ui::Val::px(8));
    EXPECT_EQ(node.right, engine::ui::Val::px(8));
    auto readout = app.world().single<engine::ui::Text>(engine::With<hud::Readout>{});
    EXPECT_EQ(std::get<1>(*readout).justify, engine::ui::JustifyText::Right);
    EXPECT_EQ(std::get<1>(*readout).font_size, 16.0f);

    engine::Transform view;
    view.look_to({0, 0, 1}, {0, 1, 0});
    app.world().spawn(viewer::Orbit{}, view);
    app.update();
    EXPECT_EQ(text(), "X 10311.3  Y 832.5  Z 1326.4\nFacing N (0)");

    // Two orbit cameras: the text stays as it was.
    app.world().resource_mut<walk::Player>().write().x = 10.0f;
    engine::Entity second = app.world().spawn(viewer::Orbit{}, view);
    app.update();
    EXPECT_EQ(text(), "X 10311.3  Y 832.5  Z 1326.4\nFacing N (0)");
    // With one camera left the readout catches up with the player's move: x = 10 shows as Y 832.5
    // + 10 = 842.5.
    app.world().despawn(second);
    app.update();
    EXPECT_EQ(text(), "X 10311.3  Y 842.5  Z 1326.4\nFacing N (0)");
}

TEST_F(HudGame, FreeCameraShowsTheCamerasPosition) {
    engine::Transform view = engine::Transform::from_xyz(1.0f, 2.0f, 3.0f);
    view.look_to({-1, 0, 0}, {0, 1, 0});
    app.world().spawn(viewer::Orbit{}, view);
    // The last two values are the speed and the active switch. The player stays at the origin, so
    // the shown (1, 2, 3) can only come from the camera.
    app.insert_resource(freecam::FreeCam{0.0f, 0.0f, 150.0f, true});
    app.update();
    EXPECT_EQ(text(), "X 10314.3  Y 833.5  Z 1328.4\nFacing E (90)");
    app.world().resource_mut<freecam::FreeCam>().write().active = false;
    app.update();
    // The position is the player's again, while the heading still follows the camera, which faces
    // east.
    EXPECT_EQ(text(), "X 10311.3  Y 832.5  Z 1326.4\nFacing E (90)");
}

// The readout beside the viewer's loading text, laid out in windows of several sizes
// with the widest readout the world gives (its far corner, deep down) and load failures
// of several lengths.
TEST(HudLayout, LoadingTextWrapsBeforeTheReadoutAndStaysInTheWindow) {
    const std::string server_failure =
        "Failed to load model: http://127.0.0.1:40123/files/character/nightelf/female/nightelffemale.m2: "
        "http status: 404";
    const std::string long_address =
        "Failed to load model: http://assets.example.org:8080/velmora/zones/second/assets/" +
        std::string(150, 'x') + "/character/nightelf/female/nightelffemale.m2: connection refused";
    // Adds 300 words of six characters, about 1800 in all. This message may be too long to show
    // whole, so the glyph count at the end leaves it out.
    const std::string endless = [] {
        std::string text = "Failed to load model:";
        for (int i = 0; i < 300; ++i) {
            text += " cause";
        }
        return text;
    }();
    struct Window {
        glm::vec2 size;
        float scale;
    };
    const Window windows[] = {{{1280, 720}, 1.0f},  {{800, 600}, 1.0f}, {{1024, 768}, 1.0f},
                              {{1920, 1080}, 1.0f}, {{960, 540}, 2.0f}, {{3840, 2160}, 1.0f}};
    for (const Window& window : windows) {
        for (const std::string* message : {&server_failure, &long_address, &endless}) {
            SCOPED_TRACE(testing::Message() << window.size.x << " x " << window.size.y << ", "
                                            << message->substr(0, 40) << "... (" << message->size() << ")");
            engine::App app;
            app.insert_resource(engine::ui::UiViewport{window.size, window.scale});
            app.add_plugins(engine::ui::UiPlugin{}, hud::HudPlugin{});
            // Game X, Y and Z of -17066.7 each.
            walk::Player corner;
            corner.x = -17899.2f;
            corner.y = -18393.1f;
            corner.z = -27378.0f;
            app.insert_resource(corner);
            // Spawns the loading text, which exists only after the first update; the lookup below
            // depends on that update.
            app.add_systems(engine::Startup, &viewer::setup);
            app.update();
            engine::World& w = app.world();
            auto [text_entity, text] =
                *w.single<engine::Mut<engine::ui::Text>>(engine::With<viewer::LoadingText>{});
            text.write().value = *message;
            app.update();
            app.update();

            auto [readout, readout_text] = *w.single<engine::ui::Text>(engine::With<hud::Readout>{});
            // The prefix is exactly 34 characters. It confirms that the corner really gives the
            // wide readout before the layout is judged by it.
            ASSERT_EQ(readout_text.value.substr(0, 34), "X -17066.7  Y -17066.7  Z -17066.7");
            // The readout text is a child of its box, so the parent's rectangle is the one that
            // must stay clear.
            const engine::ui::Rect box = w.get<engine::ui::ComputedNode>(*w.parent(readout))->rect;
            const engine::ui::ComputedNode& loading = *w.get<engine::ui::ComputedNode>(text_entity);
            EXPECT_EQ(loading.rect.min, glm::vec2(180, 12));  // where it always was
            EXPECT_LE(box.max.x, window.size.x);

            std::size_t glyphs = 0;
            for (const engine::ui::UiQuad& q : w.resource<engine::ui::UiDrawList>().quads) {
                // The draw list holds the whole UI. Only glyphs that start inside the loading
                // text's rectangle count, which leaves out backgrounds and the readout's own
                // letters.
                if (!q.glyph || !loading.rect.contains(q.rect.min)) {
                    continue;
                }
                ++glyphs;
                EXPECT_LT(q.rect.max.x, box.min.x);
                EXPECT_LE(q.rect.max.y, window.size.y);
            }
            // Without a minimum, the checks in the loop would pass when no glyph was drawn at all.
            EXPECT_GT(glyphs, 20u);
            if (message != &endless && window.size.x >= 1280) {
                // All of it shows.
                engine::ui::TextEngine& engine = *w.resource<engine::ui::UiText>().engine;
                // Wrapping must not drop glyphs: the drawn count equals that of a layout given no
                // width. The local variable named engine does not disturb engine::ui here, since a
                // name before :: is looked up only among namespaces and types.
                EXPECT_EQ(glyphs, engine.layout(*message, 16, engine::ui::JustifyText::Left).glyphs.size());
            }
        }
    }
}

}  // namespace
