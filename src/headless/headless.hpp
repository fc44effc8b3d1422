// Headless screenshot mode: runs the scene without a window and saves one image.
#pragma once

#include <string>

#include "engine/app/app.hpp"

namespace headless {

// Frames of the headless loop start every 1/60 s.
inline constexpr std::uint64_t FRAME_PERIOD_NS = 16'666'667;
// Until the screenshot systems exist, the headless loop ends after this many frames.
inline constexpr int FRAMES_BEFORE_EXIT = 3;

// The headless application, not yet run: the engine's default plugins without the
// window system (and with no primary window), frames paced at FRAME_PERIOD_NS.
engine::App build_headless_app(const std::string& output_path);

// Builds the headless application with its plugins and runs it to its end.
void run(const std::string& output_path);

}  // namespace headless
