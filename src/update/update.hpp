// Self-updater: before the windowed game starts, compares this build with the
// release manifest and, when a newer build is published, downloads, verifies and
// installs it while a small window shows the progress, then starts the program again.
//
// Builds are ordered by their build time alone. The release server is fixed
// (RELEASE_BASE_URL); "VELMORA_NO_UPDATE" switches the whole check off. A new build is
// started once with "--build-time" before it is installed, and only one that answers
// with a time not older than the manifest's date replaces the old one: so the
// restarted new build finds itself up to date, and a build that can't start is never
// installed. After a failed update the updater sets the variable for the old build it
// restarts, so a failing update is tried at most once per start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/commands.hpp"

namespace update {

// Where releases are published: the manifest is RELEASE_BASE_URL + "/release.json".
inline constexpr std::string_view RELEASE_BASE_URL = "https://releases.velmora-game.net/velmora_game";

using Error = std::string;
using Bytes = std::vector<std::uint8_t>;

// The release manifest, "release.json".
struct Release {
    std::string date;  // the release build's time, RFC 3339
    std::string url;  // the archive: absolute when it begins with "https://", else below the base
    std::string sha256;  // the archive's digest, 64 lower-case hex digits
};

enum class UpdateStage : std::uint8_t {
    Downloading = 0,
    Installing = 1,  // checksum, unpacking and replacement under way
    Installed = 2,  // the new executable is in place: restart it
    Failed = 3,  // restart the old executable with updates switched off
};

// Resource: the download thread's progress, shared with the window. Copies share
// the same three cells; the thread only adds and stores, the window only loads.
struct Progress {
    std::shared_ptr<std::atomic<std::uint64_t>> downloaded;  // bytes received so far
    std::shared_ptr<std::atomic<std::uint64_t>> total;  // Content-Length, or 0 when none
    std::shared_ptr<std::atomic<std::uint8_t>> stage;  // an UpdateStage

    // Fresh cells: nothing downloaded, no total, Downloading.
    static Progress start();
    UpdateStage load_stage() const { return static_cast<UpdateStage>(stage->load()); }
};

// Resource: the running executable, restarted when the update has ended.
struct Exe {
    std::filesystem::path path;
};

// Markers of the updating window's text and of its progress bar's fill.
struct Label {};
struct Fill {};

// Returns when the game is to start (skipped, up to date, or the check failed); runs
// the updating window, and never returns, when a newer build is published.
void check_for_update();

// Parses "release.json": an object with the string members "date", "url" and
// "sha256" (others ignored), or an array of exactly those three strings in that order.
tl::expected<Release, Error> read_release_manifest(std::string_view text);

// Starts the download thread and runs the updating window; never returns.
[[noreturn]] void run_update_window(Release release, std::filesystem::path exe);

// The download thread's body: download_and_install, then Installed or Failed.
void update_thread(Release release, std::filesystem::path exe, Progress progress);

// Downloads the release archive, checks its digest, unpacks "velmora_game" from it and
// puts it in place of `exe`. On failure `exe` is untouched.
tl::expected<void, Error> download_and_install(const Release& release, const std::filesystem::path& exe,
                                               const Progress& progress);

// Start-up system of the updating window: a 2D camera and the centred label and bar.
void setup_window(engine::World& world);
// The label ("Updating...") and the bar with its empty fill, under the window's root node.
void spawn_update_window_children(engine::ChildSpawner& root);
// Update system: shows the progress and restarts the program once the thread is done.
void update_window(engine::World& world);

// The pieces the updater is made of, open so tests can aim them at a loopback server,
// a stand-in executable in a folder of their own and short time-outs.
namespace detail {

// The manifest body's largest size, and the largest archive and unpacked executable.
inline constexpr std::uint64_t MANIFEST_LIMIT = 10ull * 1024 * 1024;
inline constexpr std::uint64_t ARCHIVE_LIMIT = 512ull * 1024 * 1024;
// The most the archive may unpack to, all entries together: the executable may be as
// large as the archive, and the rest of a release is small beside it. Bounds the time
// a hostile archive can spend on runs of zeros.
inline constexpr std::uint64_t UNPACKED_LIMIT = 2 * ARCHIVE_LIMIT;

// Where the release server is and how it is reached. The defaults are the game's.
struct Settings {
    std::string base{RELEASE_BASE_URL};
    std::string ca_file;  // PEM file trusted instead of the system's; empty: system's
    std::string protocols = "https";  // what the client may speak, redirects included
    std::chrono::milliseconds connect_timeout{3'000};
    std::chrono::milliseconds check_timeout{5'000};  // the whole manifest request
    std::chrono::milliseconds download_timeout{300'000};  // the whole archive, body included
    std::uint64_t archive_limit = ARCHIVE_LIMIT;  // bytes of the archive and of the executable in it
    std::uint64_t unpacked_limit = UNPACKED_LIMIT;  // bytes of all entries of the archive together
    std::chrono::milliseconds self_test_timeout{10'000};  // the new build's answer to "--build-time"
    std::filesystem::path build_tree;  // the build's output folder; empty: this build's own
};

enum class Outcome : std::uint8_t { Skipped, UpToDate, Failed, Newer };

struct CheckResult {
    Outcome outcome = Outcome::Skipped;
    std::optional<Release> release;  // with Newer
};

// The release check without the hand-over to the window: prints its one line and
// says what it found. `exe` is the running executable's path or why it is unknown.
CheckResult check(const Settings& settings, const tl::expected<std::filesystem::path, Error>& exe,
                  std::string_view build_time);

// Why an executable at `exe` is never updated (it runs from a build tool's "target"
// folder, or from inside `build_tree`), or nothing.
std::optional<std::string> skip_reason(const std::filesystem::path& exe,
                                       const std::filesystem::path& build_tree);

// The archive's address: `url` itself when it begins with "https://", else `base` and
// `url` joined by exactly one "/".
std::string archive_url(std::string_view base, std::string_view url);

// An instant: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds after them.
// Ordered by the seconds first, then the nanoseconds; holds every year RFC 3339 can write.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;  // 0 .. 999,999,999

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// An RFC 3339 timestamp ("Z" or a numeric offset, optional fraction) as an instant;
// any other text is refused. A fraction finer than a nanosecond is cut, and a leap
// second (:60) is the first second of the next minute.
tl::expected<Timestamp, Error> parse_timestamp(std::string_view text);

// The SHA-256 digest as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The content of the first regular file named "velmora_game" (at any depth) of a
// gzip-compressed tar archive; folders of that name are passed over. The file must be at
// most `limit` bytes and a program for this machine; a link, a device or any other
// entry of that name fails, and so does an archive that unpacks (all entries up to the
// file together) to more than `unpacked_limit` bytes.
tl::expected<Bytes, Error> read_executable_entry(std::span<const std::uint8_t> archive,
                                                 std::uint64_t limit = ARCHIVE_LIMIT,
                                                 std::uint64_t unpacked_limit = UNPACKED_LIMIT);

// True when `bytes` begin with an ELF header of an executable or shared object for
// the machine and word size this program was built for.
bool is_native_executable(std::span<const std::uint8_t> bytes);

// Runs `program` with "--build-time" alone (stdin empty, output of its own, the current
// environment with "VELMORA_NO_UPDATE=1") and succeeds only when it ends with status 0
// within `limit` having printed a build time not older than `release_date`.
tl::expected<void, Error> self_test(const std::filesystem::path& program, std::string_view release_date,
                                    std::chrono::milliseconds limit);

// Says whether a new executable, written at the path given, may be installed.
using ProgramCheck = std::function<tl::expected<void, Error>(const std::filesystem::path&)>;

// The file an update replaces: `exe`, or the file `exe` links to.
tl::expected<std::filesystem::path, Error> install_target(const std::filesystem::path& exe);

// Puts `content` in place of `exe` (or of the file `exe` links to): writes it to a new
// hidden file of a unique name beside the target with the target's permissions, lets
// `accept` (when given) check that very file, and renames it over the target. On
// failure the target is untouched and the new file removed.
tl::expected<void, Error> replace_executable(const std::filesystem::path& exe,
                                             std::span<const std::uint8_t> content,
                                             const ProgramCheck& accept = {});

tl::expected<void, Error> download_and_install(const Settings& settings, const Release& release,
                                               const std::filesystem::path& exe, const Progress& progress);
void update_thread(const Settings& settings, Release release, std::filesystem::path exe, Progress progress);
[[noreturn]] void run_update_window(const Settings& settings, Release release, std::filesystem::path exe);

// What the window shows for one reading of the progress.
struct WindowView {
    std::string text;
    float fill = 0.0f;  // percent of the bar, not clamped
};
WindowView window_view(UpdateStage stage, std::uint64_t downloaded, std::uint64_t total);

// This process's command-line arguments after the program's name.
std::vector<std::string> own_arguments();

// Replaces the process by `exe` with `args` after the program's name and the current
// environment, with "VELMORA_NO_UPDATE" set to "1" when `updates_off` and removed
// otherwise. Returns only when that could not be done, with the system's reason.
Error restart(const std::filesystem::path& exe, const std::vector<std::string>& args, bool updates_off);

// `text` with every control character (C0, DEL, C1) and every byte that is not part of
// valid UTF-8 written as an escape ("\r", "\n", "\t", "\x1b"), so text from the
// server can neither forge a line of its own nor reach the terminal as a command.
std::string printable(std::string_view text);

}  // namespace detail

}  // namespace update
