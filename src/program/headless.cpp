/*
 * Runs the game without a window until one picture is saved or has failed. The environment is read
 * once into the Shot resource, which then carries all progress between the systems and the capture
 * observer. Each update redirects window cameras into the shot's image and forces the requested
 * position, key and camera; once the wait is over a screenshot entity is spawned. Its observer
 * records success or failure in Shot, and later updates read that record to choose the exit
 * status. The engine's default plugins go in before the image is created, and the game's plugins
 * follow.
 */
#include "program/headless.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "engine/app/runner.hpp"
#include "engine/core/time.hpp"
#include "engine/default_plugins.hpp"
#include "engine/input/input.hpp"
#include "engine/render/image_file.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"
#include "player/freecam/freecam.hpp"
#include "player/hud/hud.hpp"
#include "player/orbit/orbit.hpp"
#include "player/viewer/viewer.hpp"
#include "player/walk/walk.hpp"
#include "world/lighting/lighting.hpp"
#include "world/terrain/terrain.hpp"
#include "world/water/water.hpp"
#include "base/text.hpp"

namespace headless {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `word` must be given in lower case, since only `text` is lowered before the comparison.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return true;
}

// Digits with an optional point and exponent, at least one digit before the exponent.
bool is_decimal(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on either side of the point will do: "5." and ".5" pass, while "." and "e5" stop
    // here.
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponent_digits == 0) {
            return false;
        }
    }
    // Anything left over refuses the whole text, such as the "s" of "8s" or the "x" of "0x10".
    return i == text.size();
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// An environment variable's text; a value that is no valid UTF-8 counts as unset.
const char* text_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && text::is_utf8(value) ? value : nullptr;
}

// No primary window, and no exit for lack of windows.
engine::WindowPlugin headless_window_plugin() {
    engine::WindowPlugin window;
    window.primary_window.reset();
    window.exit_condition = engine::ExitCondition::DontExit;
    return window;
}

// Saves the captured picture and records the outcome in `Shot` for take_shot.
void save_capture(engine::World& world, engine::Entity, const engine::ScreenshotCaptured& captured) {
    // Runs as the observer of the screenshot entity spawned by take_shot, so the outcome is passed
    // on through the resource instead of a return value.
    engine::Mut<Shot> shot = world.get_resource_mut<Shot>();
    if (!shot) {
        return;
    }
    auto saved = engine::render::save_image_file(shot->output_path, captured.image.width,
                                                 captured.image.height, captured.image.data);
    if (saved) {
        shot.write().written = true;
        return;
    }
    text::print_line(fmt::format("[screenshot] can't save {}: {}", shot->output_path, saved.error()));
    shot.write().failure = saved.error();
}

// After the request: success once written and EXIT_DELAY has passed, failure when
// saving failed or nothing came back in time.
void finish_shot(engine::World& world, Shot& shot, float t) {
    // Needs shot_time to be set, which take_shot checks before calling. For a shot requested at
    // 8.0 s, a written file ends the program from 10.0 s on, and a missing one fails it from 18.0
    // s on.
    if (shot.failure) {
        engine::request_exit(world, engine::AppExit::error());
    } else if (shot.written) {
        if (t >= *shot.shot_time + EXIT_DELAY) {
            engine::request_exit(world, engine::AppExit::success());
        }
    } else if (t >= *shot.shot_time + SAVE_TIMEOUT) {
        text::print_line(fmt::format("[screenshot] {} not written within {:.0f} s", shot.output_path,
                                     static_cast<double>(SAVE_TIMEOUT)));
        // Recording the time-out makes a further update take the first branch, so the message is
        // not printed twice.
        shot.failure = "time-out";
        engine::request_exit(world, engine::AppExit::error());
    }
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        body.remove_prefix(1);
    }
    bool special = equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
                   equals_ignoring_case(body, "nan");
    // strtof alone would also take hexadecimal, leading white space or just the start of a text,
    // so the form is settled before it is called.
    if (!special && !is_decimal(body)) {
        return std::nullopt;
    }
    // The text is checked, so the C parser (in the "C" locale) reads all of it.
    std::string copy(text);
    // The copy supplies the terminating null that a string_view does not promise. A number too
    // large for a float, such as "1e999", comes back as infinity.
    return std::strtof(copy.c_str(), nullptr);
}

std::vector<float> parse_float_list(std::string_view text) {
    std::vector<float> numbers;
    while (true) {
        std::size_t comma = text.find(',');
        // For "1, x,,2" the pieces are "1", " x", "" and "2", giving {1, 2}. Without a comma,
        // substr takes the whole remaining text.
        if (std::optional<float> number = parse_f32(trim(text.substr(0, comma)))) {
            numbers.push_back(*number);
        }
        if (comma == std::string_view::npos) {
            return numbers;
        }
        text.remove_prefix(comma + 1);
    }
}

float parse_wait(const char* value) {
    if (value == nullptr) {
        return DEFAULT_WAIT;
    }
    std::optional<float> wait = parse_f32(value);
    // Zero is accepted and takes the shot at the first update. Infinity and nan parse as numbers,
    // so they have to be refused here; the text is not trimmed, so " 5" gives the default too.
    if (!wait || !std::isfinite(*wait) || *wait < 0.0f) {
        return DEFAULT_WAIT;
    }
    return *wait;
}

Shot read_shot_settings(std::string output_path) {
    Shot shot;
    shot.output_path = std::move(output_path);
    shot.wait = parse_wait(text_env("VELMORA_SHOT_WAIT"));
    shot.camera = parse_exactly<3>(text_env("VELMORA_SHOT_CAMERA"));
    shot.pos = parse_exactly<2>(text_env("VELMORA_SHOT_POS"));
    // Only presence counts: the variable set to "0" or to nothing still makes the player walk.
    shot.walk_forward = std::getenv("VELMORA_SHOT_WALK") != nullptr;
    return shot;
}

engine::App build_headless_app(const std::string& output_path) {
    engine::App app;
    engine::DefaultPlugins plugins;
    // No event loop, native windows or their input without a display.
    plugins.disable<engine::WindowSystemPlugin>();
    plugins.set(headless_window_plugin());
    app.add_plugins(std::move(plugins), engine::ScheduleRunnerPlugin(FRAME_PERIOD_NS));

    Shot shot = read_shot_settings(output_path);
    // The image collection is fetched after the plugins were added, and the handle must be in
    // `shot` before the resource is moved into the world.
    shot.image = app.world().resource_mut<engine::Assets<engine::Image>>().write().add(
        engine::render_target_image(SHOT_WIDTH, SHOT_HEIGHT, engine::ImageFormat::Rgba8UnormSrgb));
    app.insert_resource(std::move(shot));
    app.add_systems(engine::Update, {&retarget_cameras, &take_shot});
    return app;
}

void add_headless_plugins(engine::App& app) {
    // The game's plugins of the headless mode in their fixed order; no saved position,
    // sound, cursor, icon or loading bar.
    app.add_plugins(viewer::ViewerPlugin{}, terrain::TerrainPlugin{}, walk::WalkPlugin{},
                    freecam::FreeCamPlugin{}, lighting::LightingPlugin{}, water::WaterPlugin{},
                    hud::HudPlugin{});
}

void retarget_cameras(engine::World& world) {
    const Shot& shot = world.resource<Shot>();
    for (auto [e, camera] : world.query<engine::Mut<engine::Camera>>()) {
        // Checked every update, so a camera spawned later is caught as well; one already
        // redirected no longer matches and is not written again.
        if (camera->target.is_window()) {
            camera.write().target = engine::RenderTarget::to_image(shot.image, 1.0f);
        }
    }
}

void take_shot(engine::World& world) {
    engine::Mut<Shot> shot_mut = world.resource_mut<Shot>();
    // Plain reads go through this reference without marking the resource as changed; the request
    // below uses write() to mark it.
    Shot& shot = shot_mut.bypass_change_detection();
    // The forced values are applied before the progress checks, so they still hold while the
    // capture is awaited. With both a position and the walk set, x and z are put back on each
    // update.
    if (shot.pos) {
        if (engine::Mut<walk::Player> player = world.get_resource_mut<walk::Player>()) {
            player.write().x = (*shot.pos)[0];
            player.write().z = (*shot.pos)[1];
        }
    }
    if (shot.walk_forward) {
        // Nothing releases it in this mode: the walk sees the forward key held throughout.
        if (auto keys = world.get_resource_mut<engine::ButtonInput<engine::KeyCode>>()) {
            keys.write().press(engine::KeyCode::KeyW);
        }
    }
    float t = world.resource<engine::Time>().elapsed_secs();
    if (shot.camera) {
        for (auto [e, orbit] : world.query<engine::Mut<viewer::Orbit>>()) {
            orbit.write().yaw = (*shot.camera)[0];
            orbit.write().pitch = (*shot.camera)[1];
            orbit.write().distance = (*shot.camera)[2];
        }
    }
    // Once a request is made this branch returns every time, so the screenshot is requested only
    // once.
    if (shot.shot_time) {
        finish_shot(world, shot, t);
        return;
    }
    if (t >= shot.wait) {
        text::print_line(fmt::format("[screenshot] saving {}", shot.output_path));
        engine::Commands cmd = world.commands();
        cmd.spawn(engine::Screenshot::to_image(shot.image))
            .observe<engine::ScreenshotCaptured>(&save_capture);
        // Starts the clock for both EXIT_DELAY and SAVE_TIMEOUT; finish_shot first runs on the
        // next update.
        shot_mut.write().shot_time = t;
    }
}

int run(const std::string& output_path) {
    engine::App app = build_headless_app(output_path);
    add_headless_plugins(app);
    return app.run().code;
}

}  // namespace headless
