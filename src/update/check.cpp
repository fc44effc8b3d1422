// The release check: the skip rules, the manifest and the comparison of build times.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <system_error>

// GCC cannot see the date library's parser set a seconds field before it reads it: a
// warning about the library, not about this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <date/date.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/assets.hpp"
#include "shell/build_time.hpp"
#include "shell/error_log.hpp"
#include "update/http.hpp"
#include "update/update.hpp"

#ifndef VELMORA_BUILD_TREE
#define VELMORA_BUILD_TREE ""
#endif

namespace update {
namespace {

namespace fs = std::filesystem;
using http::print_line;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

constexpr std::string_view MANIFEST_NAME = "release.json";
constexpr std::string_view MEMBERS[] = {"date", "url", "sha256"};

tl::expected<fs::path, Error> own_executable() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return tl::unexpected(error.message());
    }
    return exe;
}

// True when `path` lies inside `folder` (both taken as absolute, with links resolved
// as far as they exist).
bool is_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    fs::path a = fs::weakly_canonical(path, error);
    fs::path b = fs::weakly_canonical(folder, error);
    if (error || b.empty()) {
        return false;
    }
    fs::path relative = a.lexically_relative(b);
    return !relative.empty() && *relative.begin() != "..";
}

// The manifest's members, each a string present once; other members are ignored.
tl::expected<Release, Error> release_from_object(const nlohmann::json& object) {
    std::string values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto found = object.find(MEMBERS[i]);
        if (found == object.end()) {
            return tl::unexpected(fmt::format("missing member \"{}\"", MEMBERS[i]));
        }
        if (!found->is_string()) {
            return tl::unexpected(fmt::format("member \"{}\" is not a string", MEMBERS[i]));
        }
        values[i] = found->get<std::string>();
    }
    return Release{values[0], values[1], values[2]};
}

}  // namespace

tl::expected<Release, Error> read_release_manifest(std::string_view text) {
    // The JSON reader keeps the last of repeated members; the manifest must not have any
    // of its own members twice, so the top-level keys are counted while parsing.
    int repeated = -1;
    int counts[3] = {0, 0, 0};
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            for (int i = 0; i < 3; ++i) {
                if (parsed == MEMBERS[i] && ++counts[i] == 2 && repeated < 0) {
                    repeated = i;
                }
            }
        }
        return true;
    };
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(text.begin(), text.end(), count_keys);
    } catch (const nlohmann::json::exception& error) {
        return tl::unexpected(Error(error.what()));
    }
    if (manifest.is_object()) {
        if (repeated >= 0) {
            return tl::unexpected(fmt::format("member \"{}\" occurs twice", MEMBERS[repeated]));
        }
        return release_from_object(manifest);
    }
    if (manifest.is_array() && manifest.size() == 3 &&
        std::all_of(manifest.begin(), manifest.end(), [](const auto& v) { return v.is_string(); })) {
        return Release{manifest[0].get<std::string>(), manifest[1].get<std::string>(),
                       manifest[2].get<std::string>()};
    }
    return tl::unexpected(
        Error("expected an object with \"date\", \"url\" and \"sha256\" or an array of three strings"));
}

namespace detail {

tl::expected<Instant, Error> parse_timestamp(std::string_view text) {
    std::string value(text);
    // RFC 3339 allows lower-case "t" and "z"; the parser wants them upper-case.
    if (value.size() > 10 && value[10] == 't') {
        value[10] = 'T';
    }
    bool utc = !value.empty() && (value.back() == 'Z' || value.back() == 'z');
    if (utc) {
        value.pop_back();
    }
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    date::sys_time<std::chrono::nanoseconds> instant;
    if (utc) {
        in >> date::parse("%Y-%m-%dT%H:%M:%S", instant);
    } else {
        std::chrono::minutes offset{};
        in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", instant, offset);
    }
    bool whole = !in.fail() && in.peek() == std::char_traits<char>::eof();
    // Four-digit years, two-digit fields: the parser alone would take "2026-1-5T1:2:3Z".
    bool shaped =
        value.size() >= 19 && value[4] == '-' && value[7] == '-' && value[13] == ':' && value[16] == ':';
    if (!whole || !shaped) {
        return tl::unexpected(fmt::format("invalid RFC 3339 timestamp: {}", text));
    }
    return instant;
}

std::optional<std::string> skip_reason(const fs::path& exe, const fs::path& build_tree) {
    for (const fs::path& component : exe) {
        if (component.native() == "target") {
            return fmt::format("running from a build tool's target folder ({})", exe.string());
        }
    }
    if (!build_tree.empty() && is_inside(exe, build_tree)) {
        return fmt::format("running from the build tree it was built in ({})", build_tree.string());
    }
    return std::nullopt;
}

CheckResult check(const Settings& settings, const tl::expected<fs::path, Error>& exe,
                  std::string_view build_time) {
    if (std::getenv("VELMORA_NO_UPDATE") != nullptr) {
        print_line("[update] skipped: VELMORA_NO_UPDATE is set");
        return {};
    }
    if (!exe) {
        print_line(fmt::format("[update] skipped: can't find own executable: {}", exe.error()));
        return {};
    }
    fs::path build_tree = settings.build_tree.empty() ? fs::path(VELMORA_BUILD_TREE) : settings.build_tree;
    if (auto reason = skip_reason(*exe, build_tree)) {
        print_line(fmt::format("[update] skipped: {}", *reason));
        return {};
    }
    print_line(fmt::format("[update] this build: {}", build_time));
    std::string manifest_url = fmt::format("{}/{}", settings.base, MANIFEST_NAME);
    print_line(fmt::format("[update] checking {}", manifest_url));

    auto failed = [](const Error& error) {
        print_line(fmt::format("[update] check failed: {}", error));
        return CheckResult{Outcome::Failed, std::nullopt};
    };
    http::Request request{manifest_url,   settings.connect_timeout, settings.check_timeout,
                          MANIFEST_LIMIT, settings.ca_file,         settings.protocols};
    auto body = http::get(request);
    if (!body) {
        return failed(body.error());
    }
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!assets::is_valid_utf8(text)) {
        return failed("the manifest is not UTF-8 text");
    }
    auto release = read_release_manifest(text);
    if (!release) {
        return failed(release.error());
    }
    auto released = parse_timestamp(release->date);
    if (!released) {
        return failed(released.error());
    }
    auto built = parse_timestamp(build_time);
    if (!built) {
        return failed(built.error());
    }
    if (*built < *released) {
        print_line(fmt::format("[update] newer build available: {}", release->date));
        return CheckResult{Outcome::Newer, std::move(*release)};
    }
    auto as_clock = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*released);
    print_line(fmt::format("[update] up to date (latest release built {})", error_log::format_utc(as_clock)));
    return CheckResult{Outcome::UpToDate, std::nullopt};
}

}  // namespace detail

void check_for_update() {
    auto exe = own_executable();
    detail::CheckResult result = detail::check(detail::Settings{}, exe, velmora::BUILD_TIME);
    if (result.outcome == detail::Outcome::Newer) {
        run_update_window(std::move(*result.release), *exe);
    }
}

}  // namespace update
