#include "program/entry.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "data/assets/assets.hpp"
#include "base/build_time.hpp"
#include "base/error_log.hpp"
#include "program/headless.hpp"
#include "base/panic.hpp"
#include "update/update.hpp"
#include "program/windowed.hpp"

namespace entry {

namespace {

// Loader threads may still be at work when the loop ends (tiles from a slow server,
// say). Their fetches use the HTTP library, ICU, the logging and the C library's
// streams, whose static destructors would run under them once `main` returned: then
// the program ends here at once, its output flushed. Nothing is lost: the character is
// saved when it is picked, and the position once more as the loop ends (before this).
int end(int status) {
    if (!panic::join_threads(std::chrono::milliseconds(0))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

bool wants_build_time(const std::vector<std::string>& args) {
    return args.size() > 1 && args[1] == "--build-time";
}

std::optional<std::string> screenshot_path(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--screenshot") {
            if (i + 1 >= args.size()) {
                panic::raise("--screenshot <file.png>");
            }
            return args[i + 1];
        }
    }
    return std::nullopt;
}

int run(const std::vector<std::string>& args) {
    if (wants_build_time(args)) {
        std::printf("%s\n", velmora::BUILD_TIME);
        return 0;
    }
    // Before any thread exists: the name goes through the environment.
    windowed::name_application();
    panic::set_thread_name("main");
    // The format readers' log records are diagnostics for their developers; the game
    // shows none of them (its own lines go to standard error as "[module] ...").
    spdlog::set_level(spdlog::level::off);
    error_log::install_hook();

    // A panic on the main thread is logged by the hook, then ends the process.
    std::set_terminate([] {
        if (std::current_exception()) {
            panic::report_current_exception(std::source_location::current());
        }
        std::_Exit(101);
    });
    // The windowed game ends with success however its loop ended; the headless mode
    // fails when its picture could not be written.
    int status = 0;
    bool finished = panic::run_guarded([&] {
        // Before any loader thread exists: libcurl's global set-up is not thread-safe,
        // and the asset root is read from the environment once, here.
        assets::init_http();
        assets::asset_root();
        if (std::optional<std::string> path = screenshot_path(args)) {
            status = headless::run(*path);
            return;
        }
        update::check_for_update();
        windowed::run();
    });
    return end(finished ? status : 101);
}

}  // namespace entry
