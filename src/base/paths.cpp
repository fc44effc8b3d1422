/*
 * Finds the executable's folder through Linux's /proc/self/exe link, independent of the working
 * directory; a failed read gives nothing.
 */
#include "base/paths.hpp"

#include <system_error>

namespace paths {

std::optional<std::filesystem::path> executable_dir() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) {
        return std::nullopt;
    }
    return exe.parent_path();
}

}  // namespace paths
