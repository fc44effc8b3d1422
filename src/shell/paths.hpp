// Where the game keeps its own files: beside its executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace paths {

// The folder holding the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

// The running executable's path, or why it is unknown. Once the file has been
// replaced (a concurrent install), the system reports it with " (deleted)" appended;
// the path is then the original one, where the replacement now lies.
tl::expected<std::filesystem::path, std::string> executable();

// `executable` for a path as the system reported it: `reported` itself unless it ends
// in " (deleted)" and no file has that name; then the path without the suffix when a
// file lies there, else the reason it is gone.
tl::expected<std::filesystem::path, std::string> live_executable_path(const std::filesystem::path& reported);

}  // namespace paths
