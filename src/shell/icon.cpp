/*
 * Puts the embedded PNG to two uses: a copy on disk and the icon of the primary window.
 * `IconPlugin::build` writes the copy while the application is being set up and registers the
 * system that later decodes the same embedded bytes for the window. The two paths don't depend on
 * each other, so a folder that can't be written still leaves the window with its icon. A flag in
 * the system's local state ends the per-frame attempts.
 */
#include "shell/icon.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <stb_image.h>

#include "embedded/game_icon_png.hpp"
#include "engine/ecs/query.hpp"
#include "engine/window/window.hpp"
#include "shell/paths.hpp"

namespace icon {

namespace {

constexpr const char* ICON_FILE = "icon.png";

// Local state of `set_window_icon`.
struct IconState {
    bool done = false;
};

bool file_holds(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    // Comparing type and size first avoids reading a file that can't match. Any error counts as a
    // mismatch, which leads the caller to rewrite the file.
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) != bytes.size() || error) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    // The extra byte exposes a file that grew after its size was checked: the read then returns
    // one byte more than the icon has, and the comparison fails.
    std::vector<std::uint8_t> content(bytes.size() + 1);
    std::size_t got = std::fread(content.data(), 1, content.size(), file);
    std::fclose(file);
    return got == bytes.size() && std::memcmp(content.data(), bytes.data(), bytes.size()) == 0;
}

void apply_window_icon(engine::World& world, engine::Entity window, IconState& state) {
    engine::Mut<engine::Window> settings = world.get_mut<engine::Window>(window);
    if (!settings) {
        return;
    }
    // Set before decoding, so a picture that can't be decoded isn't tried again every frame. The
    // return above leaves it unset, and the next frame tries again.
    state.done = true;
    std::span<const std::uint8_t> png = icon_png();
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the PNG holds, so the buffer is width ×
    // height × 4 bytes: 262,144 for 256 × 256.
    stbi_uc* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) {
        return;
    }
    // Copied because the decoder's buffer has to be released with its own function, not by a
    // vector.
    std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    auto built = engine::Icon::from_rgba(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
    if (!built) {
        std::fprintf(stderr, "[icon] bad icon: %s\n", built.error().c_str());
        return;
    }
    // The window shell sets it on the native window as soon as that exists.
    settings.write().icon = std::make_shared<const engine::Icon>(std::move(*built));
}

}  // namespace

std::span<const std::uint8_t> icon_png() {
    return embedded::game_icon_png.bytes();  // assets/icon.png, compiled in
}

std::optional<std::string> write_icon_file(const std::filesystem::path& target) {
    std::span<const std::uint8_t> bytes = icon_png();
    if (file_holds(target, bytes)) {
        return std::nullopt;
    }
    // The old content is gone from here on. If a later write fails, the partial file won't match
    // the icon, so the next start writes it again.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The reason is saved before closing, which may change errno. A write of 0 bytes sets
            // no errno, hence the fixed text.
            std::string why = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return why;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

void set_window_icon(engine::World& world) {
    IconState& state = world.local<IconState>();
    if (state.done) {
        return;
    }
    auto primary = world.single<engine::Window>(engine::With<engine::PrimaryWindow>{});
    if (!primary) {
        return;
    }
    apply_window_icon(world, std::get<0>(*primary), state);
}

void IconPlugin::build(engine::App& app) {
    if (std::optional<std::filesystem::path> dir = paths::executable_dir()) {
        std::filesystem::path target = *dir / ICON_FILE;
        if (std::optional<std::string> error = write_icon_file(target)) {
            std::fprintf(stderr, "[icon] can't write %s: %s\n", target.c_str(), error->c_str());
        }
    }
    app.add_systems(engine::Update, &set_window_icon);
}

}  // namespace icon
