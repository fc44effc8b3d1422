// Where the game keeps its own files: beside its executable.
#pragma once

#include <filesystem>
#include <optional>

namespace paths {

// The folder holding the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

}  // namespace paths
