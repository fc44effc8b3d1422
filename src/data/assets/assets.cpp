// Asset fetcher: a folder read, or a cache read, or a download that fills the cache.
//
// Sections: path checks and text helpers; file reads and cache writes; the download;
// fetch_asset.
#include "data/assets/assets.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/loads.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "data/http/http.hpp"

namespace assets {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ path checks and text

// Every segment must be a plain name: no absolute path, no "." as the first segment,
// no "..". Empty segments (doubled or trailing slashes) and later "." segments are
// harmless. An empty path names the server's base and, in the cache, the cache folder
// itself, so it is refused too.
bool is_plain_path(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view segment = path.substr(start, end - start);
        if (segment == ".." || (first && segment == ".")) {
            return false;
        }
        first = false;
        start = end + 1;
    }
    return true;
}

std::string_view trim_trailing_slashes(std::string_view root) {
    while (!root.empty() && root.back() == '/') {
        root.remove_suffix(1);
    }
    return root;
}

bool is_server(std::string_view root) { return root.starts_with("http://") || root.starts_with("https://"); }

std::string describe(int error_number) { return std::generic_category().message(error_number); }

// The kernel would cut a path at a NUL byte and open a different file than the one named.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }
constexpr std::string_view NUL_IN_NAME = "file name contained an unexpected NUL byte";

// ------------------------------------------------------------ file reads and cache writes

// The whole file, or the system's description of why not.
tl::expected<Bytes, std::string> read_file(const fs::path& path) {
    if (has_nul(path)) {
        return tl::unexpected(std::string(NUL_IN_NAME));
    }
    auto bytes = files::read_file(path);
    if (!bytes) {
        return tl::unexpected(describe(bytes.error()));
    }
    return std::move(*bytes);
}

// Puts `bytes` into the cache file so that a reader sees either no file or all of it:
// the bytes go to a temporary file of this writer alone, which is then renamed over the
// cache file. Returns the system's description of the first step that failed; the
// temporary file is removed in that case.
std::optional<std::string> write_cache(const fs::path& file, const Bytes& bytes) {
    if (has_nul(file)) {
        return std::string(NUL_IN_NAME);
    }
    // A path with a trailing slash ("a/b/") names no file: its folders and temporary file
    // are those of "a/b", and the rename onto "a/b/" then fails. Making "a/b" a folder
    // instead would keep the real "a/b" out of the cache for good.
    const fs::path named = file.has_filename() ? file : file.parent_path();
    std::error_code error;
    fs::create_directories(named.parent_path(), error);
    if (error) {
        return error.message();
    }
    if (int failure = files::write_atomically(file, bytes); failure != 0) {
        return describe(failure);
    }
    return std::nullopt;
}

// ------------------------------------------------------------ the download

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string describe_failure(const http::Outcome& outcome) {
    switch (outcome.failure) {
        case http::Failure::TimedOut: return "timeout: " + outcome.message;
        case http::Failure::ConnectFailed: return "connection failed: " + outcome.message;
        case http::Failure::HostNotFound: return "host not found: " + outcome.message;
        default: return outcome.message;
    }
}

// GETs `address`; failures before the body carry the address, failures while reading
// the body carry only their own text.
tl::expected<Bytes, Error> download(const std::string& address, const detail::Download& settings) {
    Bytes body;
    bool in_body = false;  // the final response's headers have arrived
    bool saw_location = false;  // the current header block names a redirect target
    long failed_status = 0;  // a status of 400 or above
    std::string body_error;  // a failure of our own while reading the body

    http::Handlers handlers;
    // Notes where the final response's body begins, and stops at a failing status
    // without reading its body. The body of a redirect answer must never be taken, and
    // cached, as the file.
    handlers.on_header = [&](std::string_view line, long status) {
        if (line.starts_with("HTTP/")) {
            saw_location = false;
        } else if (starts_with_ignoring_case(line, "location:")) {
            saw_location = true;
        } else if (line == "\r\n" || line == "\n") {
            if (status >= 400) {
                failed_status = status;
                return false;
            }
            bool redirected = status >= 300 && status < 400 && saw_location;
            if (status >= 200 && !redirected) {
                in_body = true;
            }
        }
        return true;
    };
    // Appends one piece of the body, counting its bytes as they arrive.
    handlers.on_body = [&](std::span<const std::uint8_t> piece, std::uint64_t) {
        in_body = true;
        if (body.size() + piece.size() > settings.body_limit) {
            body_error =
                fmt::format("the response body is larger than request limit: {}", settings.body_limit);
            return false;
        }
        body.insert(body.end(), piece.begin(), piece.end());
        loading::BYTES_FETCHED.fetch_add(piece.size(), std::memory_order_relaxed);
        return true;
    };

    http::Request request;
    request.url = address;
    request.protocols = "http,https";
    request.connect_timeout = settings.connect_timeout;
    request.total_timeout = settings.total_timeout;
    request.ca_file = settings.extra_ca_file;
    http::Outcome outcome = http::get(request, handlers);
    if (failed_status != 0) {
        return tl::unexpected(fmt::format("{}: http status: {}", address, failed_status));
    }
    if (!body_error.empty()) {
        return tl::unexpected(body_error);
    }
    if (outcome.failure != http::Failure::None) {
        std::string cause = describe_failure(outcome);
        if (in_body) {
            return tl::unexpected(cause);
        }
        return tl::unexpected(fmt::format("{}: {}", address, cause));
    }
    return body;
}

}  // namespace

// ------------------------------------------------------------ fetch_asset

namespace detail {

std::string root_named_by(const char* value) {
    if (value != nullptr && text::is_utf8(value)) {
        return value;
    }
    return std::string(DEFAULT_ASSET_BASE);
}

std::optional<std::filesystem::path> cache_folder() {
    std::optional<fs::path> dir = paths::executable_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "cache";
}

tl::expected<Bytes, Error> fetch_from(std::string_view root_text, std::string_view path,
                                      const std::optional<std::filesystem::path>& cache,
                                      const Download& settings) {
    if (!is_plain_path(path)) {
        return tl::unexpected(fmt::format("bad asset path: {}", path));
    }
    std::string_view root = trim_trailing_slashes(root_text);

    if (!is_server(root)) {
        fs::path joined = fs::path(root) / fs::path(path);
        text::print_line(fmt::format("[assets] reading {}", joined.string()));
        auto bytes = read_file(joined);
        if (!bytes) {
            return tl::unexpected(fmt::format("{}: {}", path, bytes.error()));
        }
        return std::move(*bytes);
    }

    std::optional<fs::path> cache_file;
    if (cache) {
        cache_file = *cache / fs::path(path);
        if (auto cached = read_file(*cache_file)) {
            return std::move(*cached);
        }
    }

    std::string address = fmt::format("{}/{}", root, percent_encode_path(path));
    auto started = std::chrono::steady_clock::now();
    auto bytes = download(address, settings);
    if (!bytes) {
        return bytes;
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    text::print_line(
        fmt::format("[assets] got {}: {} KB in {} ms", path, bytes->size() / 1024, elapsed.count()));

    if (cache_file) {
        if (auto failure = write_cache(*cache_file, *bytes)) {
            text::print_line(fmt::format("[assets] can't cache {}: {}", path, *failure));
        }
    }
    return bytes;
}

}  // namespace detail

namespace {

// The root, once read or set; guarded, as tests set it while loaders of theirs may fetch.
struct Root {
    std::mutex lock;
    std::optional<std::string> value;
};

// Never destroyed: a loader thread may still fetch while a program's statics go.
Root& root() {
    static Root* root = new Root;
    return *root;
}

}  // namespace

std::string asset_root() {
    std::lock_guard lock(root().lock);
    if (!root().value) {
        root().value = detail::root_named_by(std::getenv("VELMORA_ASSETS"));
    }
    return *root().value;
}

void set_asset_root(std::string value) {
    std::lock_guard lock(root().lock);
    root().value = std::move(value);
}

tl::expected<Bytes, Error> fetch_asset(std::string_view path) {
    return detail::fetch_from(asset_root(), path, detail::cache_folder(), detail::Download{});
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' || byte == '_';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

void init_http() { http::init(); }

}  // namespace assets
