#include "src/assets.hpp"

namespace assets {

// Placeholder until the fetcher lands: everything fails cleanly.
tl::expected<Bytes, Error> fetch_asset(std::string_view path) {
    return tl::unexpected(Error("fetcher not available: ") + std::string(path));
}

std::string normalize_asset_path(std::string_view path) { return std::string(path); }

std::string percent_encode_path(std::string_view path) { return std::string(path); }

void init_http() {}

}  // namespace assets
