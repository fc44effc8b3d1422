// [SECTION] index: key map, icon, native windows, window sync, events, runner.
#include "engine/window/window_system.hpp"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/window/window.hpp"

#include "core/print_line.hpp"
#include "window/native_window.hpp"

namespace engine {

// ----------------------------------------------------------------- keys

namespace window {

// Maps physical key positions, not the characters a layout gives them. The three ranges are
// shifted by offset, so KeyCode must declare its letters, digits 1 to 9 and F1 to F12
// consecutively and in the same order as SDL. For example, SDL_SCANCODE_C lies 2 after
// SDL_SCANCODE_A and becomes KeyA + 2.
KeyCode key_from_scancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (scancode - SDL_SCANCODE_A));
    }
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (scancode - SDL_SCANCODE_1));
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (scancode - SDL_SCANCODE_F1));
    }
    switch (scancode) {
        // SDL places 0 after 9, not before 1, so it stays out of the digit range above.
        case SDL_SCANCODE_0: return KeyCode::Digit0;
        case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
        case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
        case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
        case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
        case SDL_SCANCODE_SPACE: return KeyCode::Space;
        case SDL_SCANCODE_RETURN: return KeyCode::Enter;
        case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
        case SDL_SCANCODE_TAB: return KeyCode::Tab;
        case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
        case SDL_SCANCODE_DELETE: return KeyCode::Delete;
        case SDL_SCANCODE_INSERT: return KeyCode::Insert;
        case SDL_SCANCODE_HOME: return KeyCode::Home;
        case SDL_SCANCODE_END: return KeyCode::End;
        case SDL_SCANCODE_PAGEUP: return KeyCode::PageUp;
        case SDL_SCANCODE_PAGEDOWN: return KeyCode::PageDown;
        case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
        case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
        case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
        case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
        case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
        case SDL_SCANCODE_RALT: return KeyCode::AltRight;
        case SDL_SCANCODE_LGUI: return KeyCode::SuperLeft;
        case SDL_SCANCODE_RGUI: return KeyCode::SuperRight;
        case SDL_SCANCODE_MINUS: return KeyCode::Minus;
        case SDL_SCANCODE_EQUALS: return KeyCode::Equal;
        case SDL_SCANCODE_LEFTBRACKET: return KeyCode::BracketLeft;
        case SDL_SCANCODE_RIGHTBRACKET: return KeyCode::BracketRight;
        case SDL_SCANCODE_BACKSLASH: return KeyCode::Backslash;
        case SDL_SCANCODE_SEMICOLON: return KeyCode::Semicolon;
        case SDL_SCANCODE_APOSTROPHE: return KeyCode::Quote;
        case SDL_SCANCODE_GRAVE: return KeyCode::Backquote;
        case SDL_SCANCODE_COMMA: return KeyCode::Comma;
        case SDL_SCANCODE_PERIOD: return KeyCode::Period;
        case SDL_SCANCODE_SLASH: return KeyCode::Slash;
        case SDL_SCANCODE_CAPSLOCK: return KeyCode::CapsLock;
        default: return KeyCode::Unidentified;
    }
}

}  // namespace window

// ----------------------------------------------------------------- icon

void NativeWindow::set_window_icon(const Icon& icon) {
    // The surface borrows the icon's pixels without copying them, hence the const_cast. RGBA32
    // names the byte order in memory on either endianness, and the pitch is width * 4, since rows
    // are tightly packed.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon.rgba().data()), static_cast<int>(icon.width()),
        static_cast<int>(icon.height()), 32, static_cast<int>(icon.width() * 4), SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        return;
    }
    SDL_SetWindowIcon(static_cast<SDL_Window*>(window_), surface);
    // SDL keeps its own copy of the icon, so the surface can go at once. Freeing it leaves the
    // borrowed pixels to the Icon.
    SDL_FreeSurface(surface);
}

// ----------------------------------------------------------------- native windows

struct NativeWindows::Impl {
    // Ties a window entity to its SDL window. The raw SDL pointer is owned here and released
    // through destroy(); the NativeWindow only wraps the same pointer.
    struct Entry {
        std::unique_ptr<NativeWindow> native;
        SDL_Window* sdl = nullptr;
        Window applied;  // the settings last applied to the native window
    };
    std::unordered_map<Entity, Entry> windows;
    // Reverse lookup for SDL events, which name a window by id. It must gain and lose entries
    // together with `windows`.
    std::unordered_map<std::uint32_t, Entity> by_sdl_id;
    // One context serves all windows; it is created with the first window and bound to whichever
    // is drawn.
    SDL_GLContext context = nullptr;
    // True while this object holds a start of SDL's video subsystem that shutdown() has to
    // balance.
    bool video_started = false;

    Entry* find(Entity e) {
        auto it = windows.find(e);
        return it == windows.end() ? nullptr : &it->second;
    }

    // Takes the entity by value because shutdown() passes a key stored in the map, which the erase
    // below would leave dangling. An unknown entity is ignored.
    void destroy(Entity e) {
        auto it = windows.find(e);
        if (it == windows.end()) {
            return;
        }
        // The id has to be read while the SDL window still exists, so the reverse entry goes
        // first.
        by_sdl_id.erase(SDL_GetWindowID(it->second.sdl));
        SDL_DestroyWindow(it->second.sdl);
        windows.erase(it);
    }

    // Releases in dependency order: context, windows, then the video subsystem. Each part is
    // guarded and reset, so a second call does nothing; the runner calls it when the loop ends and
    // the destructor calls it again.
    void shutdown() {
        if (context) {
            SDL_GL_MakeCurrent(nullptr, nullptr);
            SDL_GL_DeleteContext(context);
            context = nullptr;
        }
        // Restarts from begin() each time because destroy() erases the element, which would
        // invalidate a running iterator.
        while (!windows.empty()) {
            destroy(windows.begin()->first);
        }
        if (video_started) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            video_started = false;
            // SDL_Quit ends every subsystem at once, so it waits until none is running; otherwise
            // it would also stop one started elsewhere, such as audio.
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) {
                SDL_Quit();  // frees what SDL keeps beyond its subsystems (its D-Bus connection)
            }
        }
    }
};

NativeWindows::NativeWindows() : impl_(std::make_unique<Impl>()) {}
NativeWindows::~NativeWindows() {
    // A moved-from object holds a null impl_ and has nothing to shut down. Impl has no destructor
    // of its own that releases SDL objects, so this call is what frees them.
    if (impl_) {
        impl_->shutdown();
    }
}
// The moves are defaulted here, not in the header, because unique_ptr needs the complete Impl to
// delete it.
NativeWindows::NativeWindows(NativeWindows&&) noexcept = default;
NativeWindows& NativeWindows::operator=(NativeWindows&&) noexcept = default;

NativeWindow* NativeWindows::get(Entity window) {
    Impl::Entry* entry = impl_->find(window);
    return entry ? entry->native.get() : nullptr;
}

bool NativeWindows::has_context() const { return impl_->context != nullptr; }

// Returns false without a context, without any window, or when SDL refuses. For an entity with no
// native window it takes an arbitrary one from the unordered map, which is enough for work that
// needs only a current context, such as creating or deleting GL objects.
bool NativeWindows::make_current(Entity window) {
    if (!impl_->context) {
        return false;
    }
    Impl::Entry* entry = impl_->find(window);
    if (!entry) {
        if (impl_->windows.empty()) {
            return false;
        }
        entry = &impl_->windows.begin()->second;
    }
    return SDL_GL_MakeCurrent(entry->sdl, impl_->context) == 0;
}

// An unknown window gives {0, 0}, while an existing one gives at least 1 × 1, so callers can tell
// the two apart and never size a target to zero for a live window.
std::pair<std::uint32_t, std::uint32_t> NativeWindows::drawable_size(Entity window) const {
    Impl::Entry* entry = impl_->find(window);
    if (!entry) {
        return {0, 0};
    }
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(entry->sdl, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 1)), static_cast<std::uint32_t>(std::max(h, 1))};
}

void NativeWindows::swap(Entity window) {
    if (Impl::Entry* entry = impl_->find(window)) {
        SDL_GL_SwapWindow(entry->sdl);
    }
}

// ----------------------------------------------------------------- window sync

namespace window {
namespace {

// Locked uses relative mouse mode and hides the cursor even if `visible` is set; Confined grabs
// the window and leaves visibility to the option. Relative mode and cursor visibility are global
// in SDL, so the window applied last decides them.
void apply_cursor(SDL_Window* sdl, const CursorOptions& options) {
    bool locked = options.grab_mode == CursorGrabMode::Locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowGrab(sdl, options.grab_mode == CursorGrabMode::Confined ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(options.visible && !locked ? SDL_ENABLE : SDL_DISABLE);
}

// Returns null only when the SDL window cannot be created. If just the context fails, the window
// is still returned and the next window created tries again, since impl.context stays null.
SDL_Window* create_native(NativeWindows::Impl& impl, const Window& settings) {
    if (!settings.name.empty()) {
        // The X11 class and Wayland app id come from set_application_id, at start.
        SDL_SetHint(SDL_HINT_APP_NAME, settings.name.c_str());
    }
    // SDL chooses the window's pixel format from these attributes, so they must be set before
    // SDL_CreateWindow, not merely before the context is made.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // drawing happens offscreen, then a blit
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    // Sizes are raised to at least 1 before the fraction is cut: 0 becomes 1 and 800.7 becomes
    // 800.
    int width = static_cast<int>(std::max(1.0f, settings.width()));
    int height = static_cast<int>(std::max(1.0f, settings.height()));
    if (settings.mode == WindowMode::BorderlessFullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        SDL_DisplayMode mode;
        // Borderless fullscreen takes the desktop size of display 0, the display the window is
        // centred on. If the query fails, the requested size stays.
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            width = mode.w;
            height = mode.h;
        }
    }
    SDL_Window* sdl = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                       SDL_WINDOWPOS_CENTERED_DISPLAY(0), width, height, flags);
    if (!sdl) {
        print_line(fmt::format("[window] cannot create window: {}", SDL_GetError()));
        return nullptr;
    }
    if (!impl.context) {
        impl.context = SDL_GL_CreateContext(sdl);
        if (!impl.context) {
            print_line(fmt::format("[window] no OpenGL 3.3 core context: {}", SDL_GetError()));
        } else {
            // Applies to the current context, which SDL_GL_CreateContext has just made current.
            // Waiting for vertical sync as well would add a second delay to the runner's sleep.
            SDL_GL_SetSwapInterval(0);  // frames are paced by the runner
        }
    }
    return sdl;
}

// Writes back what the native window reports, marking a change only when it differs.
void read_back(Mut<Window>& window, SDL_Window* sdl) {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    SDL_GL_GetDrawableSize(sdl, &dw, &dh);
    WindowResolution resolution = window->resolution;
    // A zero size leaves the previous resolution and scale in place and avoids dividing by zero. A
    // window 800 units wide with a drawable 1600 pixels wide gets a scale of 2.
    if (dw > 0 && dh > 0 && w > 0) {
        resolution.physical_width = static_cast<std::uint32_t>(dw);
        resolution.physical_height = static_cast<std::uint32_t>(dh);
        resolution.scale_factor = static_cast<float>(dw) / static_cast<float>(w);
    }
    std::optional<glm::vec2> cursor;
    // The cursor stays empty unless the pointer is over this window. SDL reports window units, so
    // at scale 2 the position (100, 50) is stored as (200, 100).
    if (SDL_GetMouseFocus() == sdl) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        cursor = glm::vec2(static_cast<float>(x), static_cast<float>(y)) * resolution.scale_factor;
    }
    if (resolution.physical_width != window->resolution.physical_width ||
        resolution.physical_height != window->resolution.physical_height ||
        resolution.scale_factor != window->resolution.scale_factor ||
        cursor != window->physical_cursor_position) {
        Window& out = window.write();
        out.resolution = resolution;
        out.physical_cursor_position = cursor;
    }
}

// Brings the native windows in line with the Window components: removes, creates, then applies
// differences. Must run before pump_events, so that a new window's id is known when its first
// events are handled.
void sync_windows(World& world, NativeWindows& natives) {
    NativeWindows::Impl& impl = natives.impl();
    // Gone entities lose their native window.
    std::vector<Entity> gone;
    // Entities are collected first because destroy() erases from the map being walked.
    for (auto& [entity, entry] : impl.windows) {
        if (!world.get<Window>(entity))
            gone.push_back(entity);
    }
    for (Entity e : gone)
        impl.destroy(e);

    for (auto [entity, window] : world.query<Mut<Window>>()) {
        NativeWindows::Impl::Entry* entry = impl.find(entity);
        if (!entry) {
            SDL_Window* sdl = create_native(impl, *window);
            // No entry is stored on failure, so creation is tried again on the next frame.
            if (!sdl)
                continue;
            NativeWindows::Impl::Entry created;
            created.sdl = sdl;
            created.native = std::make_unique<NativeWindow>(sdl);
            created.applied = *window;
            impl.by_sdl_id[SDL_GetWindowID(sdl)] = entity;
            // The entry is stored before it is used further; unordered_map keeps element addresses
            // stable when it grows, so the pointer stays good for the rest of this pass.
            entry = &(impl.windows[entity] = std::move(created));
            apply_cursor(sdl, window->cursor_options);
            if (window->icon) {
                entry->native->set_window_icon(*window->icon);
            }
        } else {
            // Only fields that differ from the last applied copy reach SDL, so an unchanged window
            // costs a few comparisons and no window system calls.
            const Window& want = *window;
            Window& applied = entry->applied;
            if (want.title != applied.title) {
                SDL_SetWindowTitle(entry->sdl, want.title.c_str());
            }
            if (want.resizable != applied.resizable) {
                SDL_SetWindowResizable(entry->sdl, want.resizable ? SDL_TRUE : SDL_FALSE);
            }
            if (want.mode != applied.mode) {
                SDL_SetWindowFullscreen(entry->sdl, want.mode == WindowMode::BorderlessFullscreen
                                                        ? SDL_WINDOW_FULLSCREEN_DESKTOP
                                                        : 0);
            }
            if (want.cursor_options.grab_mode != applied.cursor_options.grab_mode ||
                want.cursor_options.visible != applied.cursor_options.visible) {
                apply_cursor(entry->sdl, want.cursor_options);
            }
            // An icon that was taken away leaves the native one as it is; only a new icon is sent.
            if (want.icon != applied.icon && want.icon) {
                entry->native->set_window_icon(*want.icon);
            }
            applied = want;
        }
        // A warp is a one-time request, cleared even when there is no position to warp to. SDL
        // expects window units, hence cursor_position() and not the stored physical position.
        if (window->cursor_warp_requested) {
            if (auto logical = window->cursor_position()) {
                SDL_WarpMouseInWindow(entry->sdl, static_cast<int>(logical->x), static_cast<int>(logical->y));
            }
            window.write().cursor_warp_requested = false;
            entry->applied.cursor_warp_requested = false;
        }
    }
}

// After the events were pumped, so the frame sees the pointer where its events left it.
void read_back_windows(World& world, NativeWindows& natives) {
    NativeWindows::Impl& impl = natives.impl();
    for (auto [entity, window] : world.query<Mut<Window>>()) {
        // A window whose creation failed has no entry and keeps its component values.
        if (NativeWindows::Impl::Entry* entry = impl.find(entity)) {
            read_back(window, entry->sdl);
        }
    }
}

// ----------------------------------------------------------------- events

template <class E>
void send_if_registered(World& world, E event) {
    if (world.contains_resource<Events<E>>()) {
        world.send_event(std::move(event));
    }
}

std::optional<MouseButton> mouse_button(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return MouseButton::Left;
        case SDL_BUTTON_RIGHT: return MouseButton::Right;
        case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
        case SDL_BUTTON_X1: return MouseButton::Back;
        case SDL_BUTTON_X2: return MouseButton::Forward;
        default: return MouseButton::Other;
    }
}

// Drains SDL's queue into ECS events. Nothing is closed here: a close is only requested, and the
// native window goes in a later sync_windows once its entity is gone.
void pump_events(World& world, NativeWindows& natives) {
    NativeWindows::Impl& impl = natives.impl();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                // A quit names no window, so every open window gets a request and termination
                // takes the same path as closing them by hand.
                for (auto& [entity, entry] : impl.windows) {
                    send_if_registered(world, WindowCloseRequested{entity});
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    send_if_registered(world, KeyboardFocusLost{});
                }
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    auto it = impl.by_sdl_id.find(event.window.windowID);
                    // The id may belong to a window destroyed while its events were still queued;
                    // those are ignored.
                    if (it != impl.by_sdl_id.end()) {
                        send_if_registered(world, WindowCloseRequested{it->second});
                    }
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // Auto-repeat is filtered out, so a held key gives one press and one release.
                if (!event.key.repeat) {
                    send_if_registered(world, KeyboardInput{key_from_scancode(event.key.keysym.scancode),
                                                            event.type == SDL_KEYDOWN});
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (auto button = mouse_button(event.button.button)) {
                    send_if_registered(world, MouseButtonInput{*button, event.type == SDL_MOUSEBUTTONDOWN});
                }
                break;
            case SDL_MOUSEMOTION:
                send_if_registered(world, MouseMotion{{static_cast<float>(event.motion.xrel),
                                                       static_cast<float>(event.motion.yrel)}});
                break;
            case SDL_MOUSEWHEEL: {
                // With flipped scrolling SDL reports negated values; multiplying by -1 restores
                // them, so a preciseY of -1 is sent as 1. Precise values keep fractions of a
                // notch.
                float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                send_if_registered(world,
                                   MouseWheel{MouseScrollUnit::Line,
                                              {event.wheel.preciseX * flip, event.wheel.preciseY * flip}});
                break;
            }
            default: break;
        }
    }
}

}  // namespace

// Owns the main loop. Each frame syncs windows, pumps events, reads back sizes and cursor, then
// updates the app, so systems see this frame's input. Returns an error if video cannot start or no
// display is found, otherwise the app's own exit value.
AppExit run_windowed(App& app, std::uint64_t frame_period_ns) {
    World& world = app.world();
    if (!world.contains_resource<NativeWindows>()) {
        world.insert_resource(NativeWindows{});
    }
    {
        NativeWindows::Impl& impl = world.resource_mut<NativeWindows>().bypass_change_detection().impl();
        // Keeps a fullscreen window from minimizing when it loses focus.
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            print_line(fmt::format("[window] cannot start the window system: {}", SDL_GetError()));
            return AppExit::error();
        }
        // Set only after a successful start, so a failed one is not balanced by a quit in
        // shutdown().
        impl.video_started = true;
        // Without a display SDL falls back to an invisible offscreen driver, and the
        // game would run on unseen; stop instead, unless that driver was asked for.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!SDL_getenv("SDL_VIDEODRIVER") && driver &&
            (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            print_line("[window] no display found (neither DISPLAY nor WAYLAND_DISPLAY works)");
            impl.shutdown();
            return AppExit::error();
        }
    }
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(frame_period_ns);
    std::optional<AppExit> exit;
    while (!exit) {
        auto frame_start = Clock::now();
        {
            // The reference is fetched anew each frame and dropped before app.update(), where
            // systems may access the resource themselves.
            NativeWindows& natives = world.resource_mut<NativeWindows>().bypass_change_detection();
            sync_windows(world, natives);
            pump_events(world, natives);
            read_back_windows(world, natives);
        }
        app.update();
        exit = app.should_exit();
        if (!exit) {
            // The deadline counts from the frame's start, so work time is included: with a 16 ms
            // period, 5 ms of work sleeps about 11 ms and 20 ms of work does not sleep. An overrun
            // is not made up later, because the next frame takes a fresh start time.
            std::this_thread::sleep_until(frame_start + period);
        }
    }
    // Close the windows now; the app may outlive its loop.
    world.resource_mut<NativeWindows>().bypass_change_detection().impl().shutdown();
    return *exit;
}

}  // namespace window

void WindowSystemPlugin::build(App& app) {
    // SDL's event queue first, with its signal handlers: a termination request then
    // arrives as a quit event and the loop ends like a closed window. (Subsystems
    // started later, audio among them, find the queue and leave the handlers be.)
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    // Inserted empty, so systems can look the resource up before the loop runs; they find no
    // windows and no context.
    app.insert_resource(NativeWindows{});
    std::uint64_t period = frame_period_ns;
    // The period is captured by value, so the runner does not depend on the plugin still existing.
    app.set_runner([period](App& a) { return window::run_windowed(a, period); });
}

}  // namespace engine
