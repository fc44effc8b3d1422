// The start of the windowed game as far as the updater goes, aimed at a release
// server given on the command line (plain HTTP on 127.0.0.1): the release check and,
// when it finds a newer build, the real updating window. The updater tests copy this
// program to a folder of their own, run it under a virtual display and let it update
// itself to the stand-in program.
#include <cstdio>
#include <string>

#include "data/assets.hpp"
#include "shell/build_time.hpp"
#include "shell/paths.hpp"
#include "update/update.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_driver <release base> [arguments kept for the restart]\n");
        return 2;
    }
    assets::init_http();
    update::detail::Settings settings;
    settings.base = argv[1];
    settings.protocols = "http";
    auto exe = paths::executable();
    auto result = update::detail::check(settings, exe, velmora::BUILD_TIME);
    if (result.outcome == update::detail::Outcome::Newer) {
        update::detail::run_update_window(settings, std::move(*result.release), *exe);
    }
    std::fprintf(stderr, "[driver] the game starts\n");
    return 0;
}
