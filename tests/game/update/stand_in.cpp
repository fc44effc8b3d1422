// A tiny program that the updater tests install and restart in place of the game:
// asked for its build time it answers like the game (with STAND_IN_BUILD_TIME), else
// it says how it was started on standard error and ends with status 0. Built also as
// broken builds: one that crashes at once (STAND_IN_CRASHES), one that never answers
// (STAND_IN_HANGS) and one that answers and then ends with status 1 (STAND_IN_FAILS).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifndef STAND_IN_BUILD_TIME
#define STAND_IN_BUILD_TIME "2099-01-01T00:00:00Z"
#endif

int main(int argc, char** argv) {
#ifdef STAND_IN_CRASHES
    std::abort();
#endif
    if (argc == 2 && std::string(argv[1]) == "--build-time") {
#ifdef STAND_IN_HANGS
        std::this_thread::sleep_for(std::chrono::minutes(5));
#endif
        std::printf("%s\n", STAND_IN_BUILD_TIME);
#ifdef STAND_IN_FAILS
        return 1;
#endif
        return 0;
    }
    std::string line = "[stand-in] args:";
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    const char* no_update = std::getenv("VELMORA_NO_UPDATE");
    line += " | VELMORA_NO_UPDATE=";
    line += no_update != nullptr ? no_update : "(unset)";
    std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}
