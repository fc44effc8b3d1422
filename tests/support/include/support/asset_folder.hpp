// A temporary asset root for one test: files written into it are what the fetcher
// serves while the folder lives; the fetcher's old root comes back afterwards. The
// environment stays as it is: loader threads may be reading it.
#pragma once

#include <fstream>
#include <span>
#include <string>

#include "data/assets/assets.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class AssetFolder {
public:
    AssetFolder() : previous_(assets::asset_root()) { assets::set_asset_root(dir_.path().string()); }
    ~AssetFolder() { assets::set_asset_root(previous_); }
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
    std::string previous_;
};

}  // namespace test_support
