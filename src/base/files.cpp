/*
 * Reads, writes and creates files through POSIX calls and hands failures back as errno values.
 * Calls interrupted by a signal are retried in the read and write loops, and a descriptor held by
 * FileDescriptor is closed on every way out.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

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

// The member becomes -1 before the close, so the destructor can't close the same number again
// after the system has reused it.
int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

tl::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return tl::unexpected(errno);
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, READ_PIECE> buffer;
    // The size is never asked for: reading goes on until a read returns 0, so an empty file gives
    // an empty vector. An error discards what was read so far.
    for (;;) {
        ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return tl::unexpected(errno);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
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
        // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return 0;
}

// The caller owns the returned open descriptor. `name_for` may run up to CREATE_TRIES times and
// must work the tag into the name, or each retry meets the same existing file.
tl::expected<CreatedFile, int> create_unique(
    const std::function<std::filesystem::path(std::uint64_t)>& name_for, unsigned mode) {
    std::random_device random;
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
        std::filesystem::path path = name_for(tag);
        // O_EXCL makes an existing name fail with EEXIST instead of opening another writer's file;
        // only that error leads to a new tag.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return CreatedFile{path, fd};
        }
        if (errno != EEXIST) {
            return tl::unexpected(errno);
        }
    }
    return tl::unexpected(EEXIST);
}

}  // namespace files
