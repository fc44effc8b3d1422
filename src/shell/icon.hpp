// The window icon: carried inside the program as a PNG, kept as "icon.png" beside
// the executable, and given to the primary window, whose native window the window
// shell gives it as soon as that exists.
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

// Update system: gives the primary window the icon in the first frame in which
// there is one, then never again.
void set_window_icon(engine::World& world);

// Writes "icon.png" beside the executable (a failure is one line on standard
// error), then adds `set_window_icon` to the update schedule.
class IconPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::icon::IconPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace icon
