/*
 * Finds the running program through the kernel's /proc/self/exe link, which makes this code
 * specific to Linux. The link's text is used as reported for the folder, and checked against the
 * disk when the executable's own path is wanted.
 */
#include "shell/paths.hpp"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace paths {
namespace {

namespace fs = std::filesystem;

// What the kernel appends to the link of a running program whose file is gone.
constexpr std::string_view DELETED = " (deleted)";

tl::expected<fs::path, std::string> reported_executable() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return tl::unexpected(error.message());
    }
    return exe;
}

}  // namespace

std::optional<fs::path> executable_dir() {
    auto exe = reported_executable();
    if (!exe || !exe->has_parent_path()) {
        return std::nullopt;
    }
    // A " (deleted)" suffix sits on the last component, so the folder is right without removing
    // it: "/opt/game/app (deleted)" still gives "/opt/game".
    return exe->parent_path();
}

tl::expected<fs::path, std::string> executable() {
    auto exe = reported_executable();
    if (!exe) {
        return exe;
    }
    return live_executable_path(*exe);
}

tl::expected<fs::path, std::string> live_executable_path(const fs::path& reported) {
    const std::string& text = reported.native();
    std::error_code error;
    // The existence test spares a program whose real name ends in the suffix. An error while
    // testing counts as absent.
    if (!text.ends_with(DELETED) || fs::exists(reported, error)) {
        return reported;
    }
    fs::path original(text.substr(0, text.size() - DELETED.size()));
    if (fs::exists(original, error)) {
        return original;
    }
    return tl::unexpected(fmt::format("{}: the program's file was removed while it ran", original.string()));
}

}  // namespace paths
