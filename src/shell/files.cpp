/*
 * Wraps POSIX file calls so that callers get whole contents or an error. Both readers open a
 * descriptor owned by `FileDescriptor` and share one read loop, which differs between them by its
 * size limit. Error numbers are taken from errno right after the failing call, before another call
 * can change it. `create_unique` is the exception to the ownership rule: it hands out a raw
 * descriptor that its caller must close.
 */
#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace files {
namespace {

constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr int CREATE_TRIES = 16;

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The member becomes -1 before the result is known, so the destructor won't close the number
// again, even after a failure; by then another thread could have been given the same number.
int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

namespace {

// Appends what `fd` holds up to its end, or until more than `limit` bytes have come;
// 0 or errno.
int read_to_end(int fd, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::array<std::uint8_t, READ_PIECE> buffer;
    // Running one step past `limit` lets the caller tell a full file from one too large. With a
    // limit of 1,048,576, a file of exactly that size gets one more read, which returns 0; one
    // more byte ends the loop above the limit. The excess is at most one piece of 65,536 bytes.
    while (bytes.size() <= limit) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    return 0;
}

std::string describe(int error_number) { return std::generic_category().message(error_number); }

}  // namespace

tl::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return tl::unexpected(errno);
    }
    std::vector<std::uint8_t> bytes;
    if (int failure = read_to_end(file.get(), bytes, std::numeric_limits<std::size_t>::max()); failure != 0) {
        return tl::unexpected(failure);
    }
    return bytes;
}

tl::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_state_file(
    const std::filesystem::path& path) {
    // Without O_NONBLOCK opening a pipe would wait for a writer; regular files ignore it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return tl::unexpected(describe(errno));
    }
    struct stat state {};
    // Asking the open descriptor, not the path, makes the checks apply to the very file that is
    // read below, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &state) != 0) {
        return tl::unexpected(describe(errno));
    }
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(state.st_mode)) {
        return tl::unexpected(describe(EISDIR));
    }
    if (!S_ISREG(state.st_mode)) {
        return tl::unexpected(std::string("not a regular file"));
    }
    auto too_large = [] { return fmt::format("larger than {} bytes", MAX_STATE_FILE_BYTES); };
    if (static_cast<std::uint64_t>(state.st_size) > MAX_STATE_FILE_BYTES) {
        return tl::unexpected(too_large());
    }
    std::vector<std::uint8_t> bytes;
    if (int failure = read_to_end(file.get(), bytes, MAX_STATE_FILE_BYTES); failure != 0) {
        return tl::unexpected(describe(failure));
    }
    if (bytes.size() > MAX_STATE_FILE_BYTES) {  // it grew after the size was looked at
        return tl::unexpected(too_large());
    }
    return bytes;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno;
        }
        // A write may take fewer bytes than offered; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return 0;
}

tl::expected<CreatedFile, int> create_unique(
    const std::function<std::filesystem::path(std::uint64_t)>& name_for, unsigned mode) {
    std::random_device random;
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
        std::filesystem::path path = name_for(tag);
        // O_EXCL makes the existence check and the creation one step, so two processes can't both
        // get the same name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return CreatedFile{path, fd};
        }
        // Another tag helps only against a taken name; a missing folder or a denied permission
        // would fail again, so it is returned at once.
        if (errno != EEXIST) {
            return tl::unexpected(errno);
        }
    }
    return tl::unexpected(EEXIST);
}

}  // namespace files
