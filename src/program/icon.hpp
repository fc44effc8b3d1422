// The window icon: carried inside the program as a PNG, kept as "icon.png" beside
// the executable, and set on the primary window once its native window exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/app/app.hpp"

namespace icon {

// The icon file, compiled into the program: 256 × 256 RGBA PNG.
std::span<const std::uint8_t> icon_png();
inline constexpr std::size_t ICON_PNG_SIZE = 56'389;

// Makes `target` hold exactly the icon, leaving an identical file untouched.
// Returns the operating system's description when it cannot be written.
std::optional<std::string> write_icon_file(const std::filesystem::path& target);

// Update system: sets the icon on the primary window in the first frame in which
// its native window exists, then never again.
void set_window_icon(engine::World& world);

// Writes "icon.png" beside the executable (a failure is one line on standard
// error), then adds `set_window_icon` to the update schedule.
class IconPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::icon::IconPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace icon
