// Embedded assets: files compiled into the program by CMake and addressed as
// "embedded://<path>". In CMake (cmake/Embed.cmake):
//
//   velmora_embed(velmora_core NAME terrain_wesl PATH velmora_game/terrain.wesl FILE terrain.wesl)
//
// generates the header "embedded/terrain_wesl.hpp" declaring `embedded::terrain_wesl`;
// a plugin registers it with `engine::embed_asset(app, embedded::terrain_wesl)` and
// readers look it up by "embedded://velmora_game/terrain.wesl" in EmbeddedAssets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine {

class App;

// One compiled-in file (generated code defines these).
struct EmbeddedFile {
    const char* path;  // without the "embedded://" scheme
    const std::uint8_t* data;  // followed by one zero byte not counted in size
    std::size_t size;

    std::span<const std::uint8_t> bytes() const { return {data, size}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

inline constexpr std::string_view EMBEDDED_SCHEME = "embedded://";

// Resource: the registered embedded files by their "embedded://..." address.
class EmbeddedAssets {
public:
    void insert(const EmbeddedFile& file);
    // The bytes at an "embedded://..." address; none when nothing is registered there.
    std::optional<std::span<const std::uint8_t>> get(std::string_view url) const;
    std::optional<std::string_view> text(std::string_view url) const;

private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
};

// Registers the file under "embedded://" + its path (inserting EmbeddedAssets if needed).
void embed_asset(App& app, const EmbeddedFile& file);

}  // namespace engine
