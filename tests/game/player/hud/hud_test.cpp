// The HUD readout: game coordinates, compass heading and sector, and its source.
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/core/transform.hpp"
#include "engine/ui/ui.hpp"
#include "player/freecam/freecam.hpp"
#include "player/hud/hud.hpp"
#include "player/orbit/orbit.hpp"
#include "player/walk/walk.hpp"

namespace {

constexpr float DEG = 3.1415927f / 180.0f;

// A camera looking horizontally at compass heading `degrees` (0 along +z, 90 along -x).
glm::quat looking_at_heading(float degrees) {
    engine::Transform t;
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
        EXPECT_NEAR(std::fmod(degrees + 1.0f, 360.0f) - 1.0f, c.degrees, 1e-3f) << c.name;
        EXPECT_EQ(hud::compass_name(degrees), c.name);
    }
}

TEST(HudHeading, SectorBoundariesBelongToTheNextNameClockwise) {
    struct Case {
        float degrees;
        const char* name;
    };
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
    EXPECT_EQ(hud::readout_text({2.0f, -1.0f, 100.0f}, looking_at_heading(359.6f)),
              "X 10411.3  Y 834.5  Z 1325.4\nFacing N (360)");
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
    app.world().despawn(second);
    app.update();
    EXPECT_EQ(text(), "X 10311.3  Y 842.5  Z 1326.4\nFacing N (0)");
}

TEST_F(HudGame, FreeCameraShowsTheCamerasPosition) {
    engine::Transform view = engine::Transform::from_xyz(1.0f, 2.0f, 3.0f);
    view.look_to({-1, 0, 0}, {0, 1, 0});
    app.world().spawn(viewer::Orbit{}, view);
    app.insert_resource(freecam::FreeCam{0.0f, 0.0f, 150.0f, true});
    app.update();
    EXPECT_EQ(text(), "X 10314.3  Y 833.5  Z 1328.4\nFacing E (90)");
    app.world().resource_mut<freecam::FreeCam>().write().active = false;
    app.update();
    EXPECT_EQ(text(), "X 10311.3  Y 832.5  Z 1326.4\nFacing E (90)");
}

}  // namespace
