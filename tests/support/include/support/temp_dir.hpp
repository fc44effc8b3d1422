// A folder of its own under the system's temporary folder, for one test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace test_support {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() / fmt::format("velmora-test-{}-{:08x}", ::getpid(), random());
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace test_support
