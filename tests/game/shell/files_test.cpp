// The bounded read of a saved state file: what it reads, and everything else that can
// stand at a state file's path refused with a reason, without blocking or reading it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shell/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReadStateFile, ReadsRegularFilesUpToTheLimitAndNothingWhenMissing) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "state.json";
    auto missing = files::read_state_file(path);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    for (std::size_t size : {std::size_t{0}, std::size_t{5}, files::MAX_STATE_FILE_BYTES}) {
        std::vector<std::uint8_t> bytes(size, 'x');
        test_support::write_whole(path, bytes);
        auto read = files::read_state_file(path);
        ASSERT_TRUE(read) << size << ": " << read.error();
        ASSERT_TRUE(*read) << size;
        EXPECT_EQ(**read, bytes) << size;
    }
}

TEST(ReadStateFile, RefusesWhatIsNoSmallRegularFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        // Opening a pipe without a writer would wait for one for good.
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        // A device that never ends: reading it to its end would take all memory.
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"too large",
         [](const fs::path& p) {
             std::ofstream(p) << "{}";
             fs::resize_file(p, files::MAX_STATE_FILE_BYTES + 1);
         },
         "larger than 1048576 bytes"},
        {"unreadable", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        fs::path path = dir.path() / "state.json";
        c.make(path);
        auto read = files::read_state_file(path);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

TEST(ReadStateFile, RefusesAFileItMayNotRead) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "state.json";
    std::ofstream(path) << "{}";
    fs::permissions(path, fs::perms::none);
    if (::access(path.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "permissions don't bind this user";
    }
    auto read = files::read_state_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Permission denied");
}

}  // namespace
