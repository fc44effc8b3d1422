// A temporary asset root for one test: files written into it are what the fetcher
// serves while the folder lives; "VELMORA_ASSETS" gets its old value back afterwards.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "support/temp_dir.hpp"

namespace test_support {

class AssetFolder {
public:
    AssetFolder() {
        if (const char* old = std::getenv("VELMORA_ASSETS")) {
            previous_ = old;
        }
        ::setenv("VELMORA_ASSETS", dir_.path().c_str(), 1);
    }
    ~AssetFolder() {
        if (previous_) {
            ::setenv("VELMORA_ASSETS", previous_->c_str(), 1);
        } else {
            ::unsetenv("VELMORA_ASSETS");
        }
    }
    AssetFolder(const AssetFolder&) = delete;
    AssetFolder& operator=(const AssetFolder&) = delete;

    // Writes `bytes` at the relative game path, creating its folders.
    void write(const std::string& path, std::span<const std::uint8_t> bytes) const {
        const fs::path file = dir_.path() / path;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace test_support
