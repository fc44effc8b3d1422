// Headless screenshot mode: renders the scene without a window into one image,
// saves it to the path given after "--screenshot" and ends the program. The
// environment chooses the wait before the shot ("VELMORA_SHOT_WAIT", seconds),
// forces the orbit camera ("VELMORA_SHOT_CAMERA": yaw, pitch, distance) and the
// player's place ("VELMORA_SHOT_POS": x, z), and makes the player walk forward
// while waiting ("VELMORA_SHOT_WALK", present or not).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"

namespace headless {

// Frames of the headless loop start every 1/60 s.
inline constexpr std::uint64_t FRAME_PERIOD_NS = 16'666'667;
// Every camera that would draw into a window draws into an image of this size.
inline constexpr std::uint32_t SHOT_WIDTH = 1280;
inline constexpr std::uint32_t SHOT_HEIGHT = 720;
// Seconds of engine time before the shot when the environment names no usable wait.
inline constexpr float DEFAULT_WAIT = 8.0f;
// The program ends this long after the shot was requested, once the file is written.
inline constexpr float EXIT_DELAY = 2.0f;
// A shot not saved this long after its request has failed (no picture ever came back).
inline constexpr float SAVE_TIMEOUT = 10.0f;

// Resource: the screenshot's settings and progress.
struct Shot {
    std::string output_path;  // the argument after "--screenshot"
    std::optional<std::array<float, 3>> camera;  // yaw, pitch, distance forced on every Orbit
    std::optional<float> shot_time;  // engine seconds when the shot was requested
    engine::Handle<engine::Image> image;  // the render target every window camera draws into
    std::optional<std::array<float, 2>> pos;  // the player's x and z, forced every frame
    float wait = DEFAULT_WAIT;  // engine seconds before the shot
    bool walk_forward = false;  // hold the forward key every frame
    bool written = false;  // the image file has been saved
    std::optional<std::string> failure;  // why it could not be saved
};

// The number in `text` when the whole text is one (no white space around it):
// an optional sign, then digits with an optional point and exponent, or "inf",
// "infinity" or "nan" in any case.
std::optional<float> parse_f32(std::string_view text);

// The numbers among the ","-separated pieces of `text`, each piece trimmed of white
// space; pieces that are no number (empty ones too) are dropped.
std::vector<float> parse_float_list(std::string_view text);

// The wait from the value of "VELMORA_SHOT_WAIT" (null: unset). A value that is no
// number, not finite or negative would never take the shot: DEFAULT_WAIT then.
float parse_wait(const char* value);

// Exactly N numbers from an environment value (null: unset), or nothing.
template <std::size_t N>
std::optional<std::array<float, N>> parse_exactly(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    std::vector<float> numbers = parse_float_list(value);
    if (numbers.size() != N) {
        return std::nullopt;
    }
    std::array<float, N> out{};
    std::copy(numbers.begin(), numbers.end(), out.begin());
    return out;
}

// The settings of the environment for a shot saved to `output_path` (no image yet).
Shot read_shot_settings(std::string output_path);

// The headless application, not yet run: the engine's default plugins without the
// window system (and with no primary window), frames paced at FRAME_PERIOD_NS, the
// shot's image and settings in `Shot`, and the two systems below.
engine::App build_headless_app(const std::string& output_path);

// Adds the game's plugins of the headless mode, in their fixed order.
void add_headless_plugins(engine::App& app);

// Update system: every camera drawing into a window draws into the shot's image instead.
void retarget_cameras(engine::World& world);

// Update system: forces the environment's position, walk and camera; requests the
// shot once the wait is over; ends the program with success EXIT_DELAY after the
// request once the file is written, or with failure when it cannot be written or
// is not written within SAVE_TIMEOUT.
void take_shot(engine::World& world);

// Builds the headless application with its plugins and runs it to its end; returns
// the exit status (0 once the image is written).
int run(const std::string& output_path);

}  // namespace headless
