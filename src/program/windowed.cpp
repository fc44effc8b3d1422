#include "program/windowed.hpp"

#include "engine/app/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/window/window.hpp"
#include "program/cursor.hpp"
#include "program/icon.hpp"
#include "player/viewer/viewer.hpp"
#include "program/loading_bar.hpp"
#include "player/freecam/freecam.hpp"
#include "player/hud/hud.hpp"
#include "player/walk/walk.hpp"
#include "sound/ambience/ambience.hpp"
#include "sound/footsteps/footsteps.hpp"
#include "world/lighting/lighting.hpp"
#include "world/terrain/terrain.hpp"
#include "world/water/water.hpp"

namespace windowed {

namespace {

constexpr const char* APPLICATION_ID = "velmora_game";

// Borderless fullscreen on the primary monitor; everything else at the shell's defaults.
engine::Window primary_window() {
    engine::Window window;
    window.title = "Velmora Game";
    window.name = APPLICATION_ID;
    window.mode = engine::WindowMode::BorderlessFullscreen;
    return window;
}

}  // namespace

void name_application() { engine::window::set_application_id(APPLICATION_ID); }

void add_windowed_plugins(engine::App& app) {
    engine::WindowPlugin window;
    window.primary_window = primary_window();
    // The game's plugins in their fixed order.
    app.add_plugins(engine::DefaultPlugins().set(window), icon::IconPlugin{}, viewer::ViewerPlugin{},
                    terrain::TerrainPlugin{}, walk::WalkPlugin{}, walk::SavePlugin{},
                    footsteps::FootstepsPlugin{}, ambience::AmbiencePlugin{}, freecam::FreeCamPlugin{},
                    cursor::CursorPlugin{}, loading::LoadingPlugin{}, lighting::LightingPlugin{},
                    water::WaterPlugin{}, hud::HudPlugin{});
}

void run() {
    engine::App app;
    add_windowed_plugins(app);
    app.run();  // the result is not examined: main returns normally either way
    // The checks run every few seconds; the steps walked since the last one are kept
    // here, before the program may end without running any destructor.
    walk::save_position_at_end(app.world());
}

}  // namespace windowed
