// Program entry: the "--build-time" answer, the panic log, and the choice between
// the headless screenshot mode and the windowed game.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace entry {

// True when the first argument after the program's name is exactly "--build-time".
bool wants_build_time(const std::vector<std::string>& args);

// The path after the first "--screenshot" (the program's name is searched too), or
// nothing when there is no "--screenshot". Panics with "--screenshot <file.png>" when
// the flag is last.
std::optional<std::string> screenshot_path(const std::vector<std::string>& args);

// The whole start-up; `args` includes the program's name. Returns the exit status, or
// ends the process with it at once when loader threads still run as the loop ends.
int run(const std::vector<std::string>& args);

}  // namespace entry
