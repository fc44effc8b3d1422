/*
 * Keeps files built into the program under their embedded address and hands out views of their
 * bytes, and registers the image asset store.
 */
#include "engine/assets/assets.hpp"

#include "engine/assets/embedded.hpp"
#include "engine/assets/image.hpp"

namespace engine {

void EmbeddedAssets::insert(const EmbeddedFile& file) {
    // Inserting the same path again replaces the earlier bytes.
    files_[std::string(EMBEDDED_SCHEME) + file.path] = file.bytes();
}

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::get(std::string_view url) const {
    auto it = files_.find(url);
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string_view> EmbeddedAssets::text(std::string_view url) const {
    std::optional<std::span<const std::uint8_t>> bytes = get(url);
    if (!bytes) {
        return std::nullopt;
    }
    // Views the same bytes without a copy; no terminating null is promised, so go by the size.
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void embed_asset(App& app, const EmbeddedFile& file) {
    // Lets files be embedded before AssetPlugin is built.
    app.init_resource<EmbeddedAssets>();
    app.world().resource_mut<EmbeddedAssets>().write().insert(file);
}

void AssetPlugin::build(App& app) {
    app.init_resource<EmbeddedAssets>();
    app.init_asset<Image>();
}

}  // namespace engine
