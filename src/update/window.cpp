// The updating window: a small application of its own that shows the download's
// progress and replaces the process by the program once the download thread is done.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "engine/default_plugins.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/color.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"
#include "base/panic.hpp"
#include "update/http.hpp"
#include "update/process.hpp"
#include "update/update.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using http::print_line;

constexpr float LABEL_SIZE = 20.0f;
const engine::Color BAR_COLOR = engine::Color::srgb(0.15f, 0.15f, 0.18f);
const engine::Color FILL_COLOR = engine::Color::srgb(0.95f, 0.6f, 0.15f);

engine::Window updating_window() {
    engine::Window window;
    window.title = "Velmora Game - Updating";
    window.name = "velmora_game";
    window.resolution.physical_width = 480;
    window.resolution.physical_height = 120;
    window.resizable = false;
    return window;
}

// The stage sits behind a pointer, so this store goes through a const reference and is seen by
// whoever holds a copy of the same Progress.
void set_stage_failed(const Progress& progress) {
    progress.stage->store(static_cast<std::uint8_t>(UpdateStage::Failed));
}

}  // namespace

namespace detail {

// Depends on its arguments alone: a stage and two byte counts become the label's text and the
// bar's fill in percent, which update_window copies into the nodes.
WindowView window_view(UpdateStage stage, std::uint64_t downloaded, std::uint64_t total) {
    constexpr std::uint64_t MB = 1'000'000;
    switch (stage) {
        case UpdateStage::Downloading:
            // A total of zero is kept away from the division below; the text then gives only the
            // bytes so far and the bar stays empty.
            if (total > 0) {
                // The megabytes are cut to whole numbers while the fill keeps its fraction:
                // 37,500,000 of 150,000,000 bytes reads "37 of 150 MB" at 25 percent.
                return {fmt::format("Downloading update... {} of {} MB", downloaded / MB, total / MB),
                        static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f};
            }
            return {fmt::format("Downloading update... {} MB", downloaded / MB), 0.0f};
        case UpdateStage::Installing: return {"Installing...", 100.0f};
        // For these two stages update_window goes on to replace the process in the same call, so
        // they have no text of their own and share the fallback below.
        case UpdateStage::Installed:
        case UpdateStage::Failed: break;
    }
    return {"Starting...", 100.0f};
}

// The kernel lists the arguments with a NUL byte after each. "game\0-v\0" is cut at offsets 4 and
// 7 into "game" and "-v", and "-v" is returned. An empty argument stays as an empty string; a file
// that can't be read gives an empty list.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // Without a closing NUL the last argument runs to the end, and `start` then lands past the
        // size, which ends the loop.
        if (end == std::string::npos) {
            end = all.size();
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty()) {
        args.erase(args.begin());  // the program's name: the restart names `exe` instead
    }
    return args;
}

// Returns only on failure, with the system's message for it: a successful execve replaces the
// process image and never comes back.
Error restart(const fs::path& exe, const std::vector<std::string>& args, bool updates_off) {
    std::vector<std::string> owned_args;
    owned_args.push_back(exe.string());
    owned_args.insert(owned_args.end(), args.begin(), args.end());
    // Pointers are taken only once `owned_args` is complete, since a later insertion could move
    // the strings and leave these dangling.
    std::vector<char*> argv;
    for (std::string& a : owned_args) {
        argv.push_back(a.data());
    }
    // execve finds the end of the list by this null pointer.
    argv.push_back(nullptr);

    process::ChildEnvironment environment(updates_off);
    // Text still in stdio's buffers belongs to the old process image and would be lost with it.
    std::fflush(nullptr);
    ::execve(exe.c_str(), argv.data(), environment.get());
    return std::generic_category().message(errno);
}

[[noreturn]] void run_update_window(const Settings& settings, Release release, fs::path exe) {
    Progress progress = Progress::start();
    // The thread gets its own copies of `exe` and `progress`, as both are used again below;
    // `release` is not, so it is moved. The lambda is mutable so that it can move its captures on.
    bool started = panic::spawn_thread([settings, release = std::move(release), exe, progress]() mutable {
        update_thread(settings, std::move(release), std::move(exe), std::move(progress));
    });
    if (!started) {
        set_stage_failed(progress);  // the window restarts the old build at once
    }

    engine::App app;
    app.insert_resource(progress);
    app.insert_resource(Exe{exe});
    engine::WindowPlugin window;
    window.primary_window = updating_window();
    app.add_plugins(engine::DefaultPlugins().set(window).disable<engine::audio::AudioPlugin>());
    app.add_systems(engine::Startup, &setup_window);
    app.add_systems(engine::Update, &update_window);
    app.run();
    // The window was closed: end now, whatever the download thread is doing.
    std::fflush(nullptr);
    // _Exit runs no static destructors or exit handlers, which could pull state from under the
    // running thread. It need not flush stdio either, hence the call before it.
    std::_Exit(0);
}

}  // namespace detail

void run_update_window(Release release, fs::path exe) {
    detail::run_update_window(detail::Settings{}, std::move(release), std::move(exe));
}

void setup_window(engine::World& world) {
    using namespace engine::ui;
    engine::Commands cmd = world.commands();
    cmd.spawn(engine::Camera2d{});
    Node root;
    root.width = Val::percent(100);
    root.height = Val::percent(100);
    root.flex_direction = FlexDirection::Column;
    root.align_items = AlignItems::Center;
    root.justify_content = JustifyContent::Center;
    root.row_gap = Val::px(14);
    cmd.spawn(root).with_children(
        [](engine::ChildSpawner& children) { spawn_update_window_children(children); });
}

void spawn_update_window_children(engine::ChildSpawner& root) {
    using namespace engine::ui;
    root.spawn(Node{}, Text::with("Updating...", LABEL_SIZE, engine::Color::WHITE), Label{});
    Node bar;
    bar.width = Val::px(400);
    bar.height = Val::px(18);
    Node fill;
    // The width is a share of the bar's 400 pixels, so 25 percent is 100 pixels; update_window
    // finds this node by its Fill marker and sets the width anew.
    fill.width = Val::percent(0);
    fill.height = Val::percent(100);
    root.spawn(bar, BackgroundColor{BAR_COLOR}).with_children([&](engine::ChildSpawner& b) {
        b.spawn(fill, BackgroundColor{FILL_COLOR}, Fill{});
    });
}

// Runs on each update: copies the thread's progress into the nodes, then returns while the work
// goes on. On either final stage it doesn't return, as the process is replaced or exits.
void update_window(engine::World& world) {
    const Progress& progress = world.resource<Progress>();
    std::uint64_t downloaded = progress.downloaded->load();
    std::uint64_t total = progress.total->load();
    UpdateStage stage = progress.load_stage();
    detail::WindowView view = detail::window_view(stage, downloaded, total);

    for (auto [e, node] : world.query<engine::Mut<engine::ui::Node>>(engine::With<Fill>{})) {
        node.write().width = engine::ui::Val::percent(view.fill);
    }
    for (auto [e, text] : world.query<engine::Mut<engine::ui::Text>>(engine::With<Label>{})) {
        // The text counts whole megabytes and so often stays the same between updates; it is
        // written only when it differs.
        if (text->value != view.text) {
            text.write().value = view.text;
        }
    }
    if (stage != UpdateStage::Installed && stage != UpdateStage::Failed) {
        return;
    }
    // The new build was started once before it was installed and knows itself to be
    // the release: its own check finds it up to date. The old build after a failure
    // must not try again at once.
    bool installed = stage == UpdateStage::Installed;
    if (installed) {
        print_line("[update] installed, restarting");
    }
    Error why = detail::restart(world.resource<Exe>().path, detail::own_arguments(), !installed);
    // Reached only when execve failed; the process then ends with status 1, where closing the
    // window gives 0.
    print_line(fmt::format("[update] restart failed: {}", why));
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace update
