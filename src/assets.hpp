// Asset fetcher: every game file comes through `fetch_asset`, from a local folder or
// from the file server through a cache beside the executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace assets {

// The game's error value: formatted text with context ("{}: {}", a path and the cause).
using Error = std::string;
using Bytes = std::vector<std::uint8_t>;

// The relative game-file path's bytes, or an error. Blocking; safe from any thread.
tl::expected<Bytes, Error> fetch_asset(std::string_view path);

// Backslashes to forward slashes, then full Unicode lower-casing.
std::string normalize_asset_path(std::string_view path);

// Letters, digits and "-./_" unchanged; every other byte as "%XX" (upper-case hex).
std::string percent_encode_path(std::string_view path);

// Process-wide HTTP set-up; call once on the main thread before any loader thread starts.
void init_http();

}  // namespace assets
