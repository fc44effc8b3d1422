// Asset fetcher: every game file comes through `fetch_asset`, from a local folder or
// from the file server through a cache beside the executable.
//
// The asset root is "VELMORA_ASSETS" (read once) or DEFAULT_ASSET_BASE. A root
// beginning with "http://" or "https://" is a server; anything else is a folder. Files
// downloaded from a server are kept in the "cache" folder beside the executable and are
// read from there on every later request; a cache entry is never checked again.
// The fetcher keeps no state between calls but the root and may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace assets {

// The game's error value: formatted text with context ("{}: {}", a path and the cause).
using Error = std::string;
using Bytes = std::vector<std::uint8_t>;

// The file server used when "VELMORA_ASSETS" is unset or not valid UTF-8.
inline constexpr std::string_view DEFAULT_ASSET_BASE = "https://assets.velmora-game.net/files";

// The relative game-file path's bytes, or an error. Blocking; safe from any thread.
tl::expected<Bytes, Error> fetch_asset(std::string_view path);

// The root every fetch uses (trailing "/" kept): "VELMORA_ASSETS" when set and valid
// UTF-8, else DEFAULT_ASSET_BASE. The environment is read once, at the first call (the
// program makes it at start, before any thread exists), and never again: other threads
// may be fetching whenever the environment could change.
std::string asset_root();

// Points every later fetch at `root`, written as "VELMORA_ASSETS" would be, in place of
// the environment's root; for test fixtures, before they start a loader.
void set_asset_root(std::string root);

// Backslashes to forward slashes, then full Unicode lower-casing.
std::string normalize_asset_path(std::string_view path);

// Letters, digits and "-./_" unchanged; every other byte as "%XX" (upper-case hex).
std::string percent_encode_path(std::string_view path);

// Process-wide HTTP set-up; call once on the main thread before any loader thread starts.
void init_http();

// The pieces `fetch_asset` is made of, open so tests can give a server short time-outs,
// a small body limit, a cache folder of their own or a certificate of their own.
namespace detail {

// How one download is made. The defaults are the game's.
struct Download {
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds total_timeout{60'000};  // connect, send, wait and read the body
    std::uint64_t body_limit = 64ull * 1024 * 1024;  // bytes
    std::string extra_ca_file;  // PEM file trusted instead of the system's; empty: system's
};

// The root a value of "VELMORA_ASSETS" names: `value` when set (not null) and valid
// UTF-8, else DEFAULT_ASSET_BASE (trailing "/" kept).
std::string root_named_by(const char* value);

// "cache" beside the running executable; none when the executable can't be located.
std::optional<std::filesystem::path> cache_folder();

// `fetch_asset` with its root, cache folder and download settings given.
tl::expected<Bytes, Error> fetch_from(std::string_view root, std::string_view path,
                                      const std::optional<std::filesystem::path>& cache,
                                      const Download& download);

}  // namespace detail

}  // namespace assets
