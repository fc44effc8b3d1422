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

#include "engine/ecs/entity.hpp"
#include "engine/window/window.hpp"

namespace engine {

class NativeWindow {
public:
    explicit NativeWindow(void* sdl_window) : window_(sdl_window) {}
    // Where the window system has no icons this does nothing.
    void set_window_icon(const Icon& icon);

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
