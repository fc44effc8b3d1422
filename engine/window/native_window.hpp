// The native windows the window system created for window entities, and the
// OpenGL context drawn through them. A resource inserted by
// WindowSystemPlugin; a window exists only once the app's loop runs. Use
// only on the main thread (the thread that runs the loop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine/ecs/entity.hpp"

namespace engine {

// A window icon built from 8-bit RGBA pixels, top row first.
class Icon {
public:
    // Refuses an empty size, a size over 4096 or pixel data of the wrong length.
    static tl::expected<Icon, std::string> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }

private:
    std::vector<std::uint8_t> rgba_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class NativeWindow {
public:
    explicit NativeWindow(void* sdl_window) : window_(sdl_window) {}
    // Where the window system has no icons this does nothing.
    void set_window_icon(const Icon& icon);
    void* sdl_window() const { return window_; }

private:
    void* window_;
};

class NativeWindows {
public:
    NativeWindows();
    ~NativeWindows();
    NativeWindows(NativeWindows&&) noexcept;
    NativeWindows& operator=(NativeWindows&&) noexcept;

    // The native window of a window entity; null until it is created.
    NativeWindow* get(Entity window);
    bool has_context() const;
    // Binds the GL context to the window (any window when it has none).
    bool make_current(Entity window);
    // Drawable size in pixels.
    std::pair<std::uint32_t, std::uint32_t> drawable_size(Entity window) const;
    void swap(Entity window);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
