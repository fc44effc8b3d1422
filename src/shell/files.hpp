// Plain file access for the game's own files (the asset cache, the updater's copies):
// an owned descriptor, whole reads and writes that survive interrupted calls, and a
// fresh file created exclusively under a name that carries a random tag, and the
// bounded read of a saved state file. Failures are the system's error numbers, for the
// caller to describe, except where a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace files {

// Closes its descriptor when destroyed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    // Closes now, so a late write error is seen; 0 or errno.
    int close();

private:
    int fd_;
};

// The whole file, or errno.
tl::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path);

// Writes every byte; 0 or errno.
int write_all(int fd, std::span<const std::uint8_t> bytes);

struct CreatedFile {
    std::filesystem::path path;
    int fd = -1;  // open for writing; the caller owns it
};

// Creates a new file (never an existing one) at `name_for(tag)` with a random 64-bit
// tag, trying a few tags; errno when none could be created.
tl::expected<CreatedFile, int> create_unique(
    const std::function<std::filesystem::path(std::uint64_t)>& name_for, unsigned mode);

// The largest state file ("character.json", "position.json") the game reads; real ones
// hold a few dozen bytes.
inline constexpr std::size_t MAX_STATE_FILE_BYTES = 1024 * 1024;

// A saved state file read whole: none when there is no such file, else its bytes or why
// they can't be had, as text. Only a regular file of at most MAX_STATE_FILE_BYTES is
// read; a folder, a device, a pipe or a larger file is refused without reading it (the
// open never waits), so nothing found at that path can stall the game or take its memory.
tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_state_file(
    const std::filesystem::path& path);

}  // namespace files
