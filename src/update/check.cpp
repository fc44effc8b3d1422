// The release check: the skip rules, the manifest and the comparison of build times.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/build_time.hpp"
#include "base/error_log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "update/http.hpp"
#include "update/update.hpp"

#ifndef VELMORA_BUILD_TREE
#define VELMORA_BUILD_TREE ""
#endif

namespace update {
namespace {

namespace fs = std::filesystem;
using http::print_line;

constexpr std::string_view MANIFEST_NAME = "release.json";
// The order matters: an index into this array also picks the slot in the values and in the key
// counts, and Release is filled in the same order.
constexpr std::string_view MEMBERS[] = {"date", "url", "sha256"};

// True when `path` lies inside `folder` (both taken as absolute, with links resolved
// as far as they exist).
bool is_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    fs::path a = fs::weakly_canonical(path, error);
    fs::path b = fs::weakly_canonical(folder, error);
    if (error || b.empty()) {
        return false;
    }
    // Compares whole path components, not text: against /a/b, the path /a/b/c gives "c" and is
    // inside, while /a/bc gives "../bc" and is not. The folder itself gives "." and counts as
    // inside. An empty result means that no relative path exists, as between different roots.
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

// Accepts two forms: an object, whose members are found by name in any order, or an array of
// exactly three strings, taken by position as date, url and sha256. The strings' contents aren't
// examined here; check() parses the date later.
tl::expected<Release, Error> read_release_manifest(std::string_view text) {
    // The JSON reader keeps the last of repeated members; the manifest must not have any
    // of its own members twice, so the top-level keys are counted while parsing.
    int repeated = -1;
    int counts[3] = {0, 0, 0};
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            for (int i = 0; i < 3; ++i) {
                // The count rises only for a matching key, and reaching 2 records the member once,
                // so the first one to repeat is reported: for the keys date, url, url, date that
                // is url. Keys of nested objects have a greater depth and don't count.
                if (parsed == MEMBERS[i] && ++counts[i] == 2 && repeated < 0) {
                    repeated = i;
                }
            }
        }
        // True keeps the parsed element; false would drop it from the result.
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
    // The types are tested first because get<std::string>() throws on any other type, and the try
    // block above no longer covers this code.
    if (manifest.is_array() && manifest.size() == 3 &&
        std::all_of(manifest.begin(), manifest.end(), [](const auto& v) { return v.is_string(); })) {
        return Release{manifest[0].get<std::string>(), manifest[1].get<std::string>(),
                       manifest[2].get<std::string>()};
    }
    return tl::unexpected(
        Error("expected an object with \"date\", \"url\" and \"sha256\" or an array of three strings"));
}

namespace detail {

// Gives the instant as whole UTC seconds since 1970 plus nanoseconds, so that timestamps written
// with different offsets can be compared.
tl::expected<Timestamp, Error> parse_timestamp(std::string_view text) {
    // date-time = full-date ("T" / "t") full-time, RFC 3339 section 5.6, read field by
    // field; every field has its digits and its range, so no text is half accepted.
    std::size_t at = 0;
    // Reads exactly `digits` digits, so a month written "7" fails where "07" passes. `at` never
    // passes the end of the text, which keeps the unsigned subtraction from wrapping.
    auto number = [&](std::size_t digits, int low, int high) -> std::optional<int> {
        if (text.size() - at < digits) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[at] - '0');
        }
        return value >= low && value <= high ? std::optional<int>(value) : std::nullopt;
    };
    // Moves on only when the character matches, so it also serves to test for the optional
    // fraction.
    auto one_of = [&](std::string_view chars) -> std::optional<char> {
        if (at < text.size() && chars.find(text[at]) != std::string_view::npos) {
            return text[at++];
        }
        return std::nullopt;
    };
    auto invalid = [&] { return tl::unexpected(fmt::format("invalid RFC 3339 timestamp: {}", text)); };

    auto year = number(4, 0, 9999);
    bool dash1 = one_of("-").has_value();
    auto month = number(2, 1, 12);
    bool dash2 = one_of("-").has_value();
    auto day = number(2, 1, 31);
    bool t = one_of("Tt").has_value();
    auto hour = number(2, 0, 23);
    bool colon1 = one_of(":").has_value();
    auto minute = number(2, 0, 59);
    bool colon2 = one_of(":").has_value();
    auto second = number(2, 0, 60);  // 60: a leap second
    // The fields are tested together, after all reads. Reads that follow a failed one may start at
    // the wrong place, but they stay within the text and the one failure already refuses it.
    if (!year || !dash1 || !month || !dash2 || !day || !t || !hour || !colon1 || !minute || !colon2 ||
        !second) {
        return invalid();
    }
    std::chrono::year_month_day date{std::chrono::year{*year},
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    // The range 1 to 31 still lets through days that the month lacks, such as 31 April, or 29
    // February outside a leap year.
    if (!date.ok()) {
        return invalid();
    }
    // Digits past the ninth are below a nanosecond and dropped.
    std::uint32_t nanos = 0;
    if (one_of(".")) {
        std::size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            if (digits < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
            }
        }
        if (digits == 0) {
            return invalid();
        }
        // Scales a short fraction up to nanoseconds: ".25" leaves nanos at 25 after two digits,
        // and seven more factors of ten make it 250,000,000. With nine or more digits nothing is
        // left to scale.
        for (; digits < 9; ++digits) {
            nanos *= 10;
        }
    }
    std::int64_t offset = 0;  // seconds east of UTC
    auto zone = one_of("Zz+-");
    if (!zone) {
        return invalid();
    }
    if (*zone == '+' || *zone == '-') {
        auto offset_hour = number(2, 0, 23);
        bool colon = one_of(":").has_value();
        auto offset_minute = number(2, 0, 59);
        if (!offset_hour || !colon || !offset_minute) {
            return invalid();
        }
        // East is positive, and the offset is subtracted below: 12:30 at +02:00 is 45,000 - 7,200
        // = 37,800 seconds into the UTC day, which is 10:30.
        offset = (*zone == '-' ? -1 : 1) * (std::int64_t{*offset_hour} * 3600 + *offset_minute * 60);
    }
    // Anything left after the zone, even a space, refuses the whole text.
    if (at != text.size()) {
        return invalid();
    }
    // A leap second counts as the first second of the next minute.
    std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    std::int64_t seconds = days * 86'400 + std::int64_t{*hour} * 3600 + *minute * 60 + *second - offset;
    return Timestamp{seconds, nanos};
}

std::optional<std::string> skip_reason(const fs::path& exe, const fs::path& build_tree) {
    // Matches a whole component anywhere in the path, so a folder called "target-old" doesn't
    // count.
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

// The skip rules come first, so a skipped run makes no request. After that each step needs the one
// before it: fetch, UTF-8 test, manifest, then both build times. The first failure is printed and
// ends the check as Failed; nothing is thrown on or retried here.
CheckResult check(const Settings& settings, const tl::expected<fs::path, Error>& exe,
                  std::string_view build_time) {
    // Only the variable's presence counts, not its value, so setting it to "0" skips the check
    // too.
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
    // A view into the body, which must therefore outlive it.
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!text::is_utf8(text)) {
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
    // Strictly older: a release with the same build time as this program counts as up to date.
    if (*built < *released) {
        print_line(fmt::format("[update] newer build available: {}", release->date));
        return CheckResult{Outcome::Newer, std::move(*release)};
    }
    print_line(fmt::format("[update] up to date (latest release built {})",
                           error_log::format_utc(released->seconds, released->nanos)));
    return CheckResult{Outcome::UpToDate, std::nullopt};
}

}  // namespace detail

void check_for_update() {
    auto exe = paths::executable();
    detail::CheckResult result = detail::check(detail::Settings{}, exe, velmora::BUILD_TIME);
    // Both dereferences rest on this outcome: check() returns Newer only together with a release,
    // and only after it has found `exe` to hold a path.
    if (result.outcome == detail::Outcome::Newer) {
        run_update_window(std::move(*result.release), *exe);
    }
}

}  // namespace update
