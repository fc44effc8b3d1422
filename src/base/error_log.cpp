/*
 * Appends each reported panic to "error.log" in the executable's folder. The hook set by
 * install_hook finds that folder, formats the entry and writes it, then passes the same panic to
 * the hook that was there before. An unknown folder or a file that can't be opened drops the entry
 * silently, and the earlier hook still runs.
 */
#include "base/error_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "base/build_time.hpp"
#include "base/paths.hpp"

namespace error_log {

std::string format_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -0.25 s gives
    // second -1 and 750000000 ns.
    auto seconds = floor<std::chrono::seconds>(time);
    auto nanos = duration_cast<nanoseconds>(time - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        // Half a second is "500000000" and becomes "5". A nonzero count always has a digit to stop
        // at.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + "Z";
}

std::string format_entry(const panic::PanicInfo& info, std::chrono::system_clock::time_point time) {
    std::string_view backtrace = info.backtrace;
    // Dropping the backtrace's own final newline leaves exactly one blank line between entries.
    while (!backtrace.empty() && backtrace.back() == '\n') {
        backtrace.remove_suffix(1);
    }
    return fmt::format("[{}] build {} thread {}: {}\n{}\n\n", format_utc(time), velmora::BUILD_TIME,
                       info.thread, panic::describe(info), backtrace);
}

void append_entry(const std::filesystem::path& dir, const panic::PanicInfo& info) {
    std::string entry = format_entry(info, std::chrono::system_clock::now());
    std::filesystem::path path = dir / "error.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    // One write per entry: O_APPEND keeps concurrent entries from interleaving.
    [[maybe_unused]] ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

void write_error_log(const panic::PanicInfo& info) {
    if (std::optional<std::filesystem::path> dir = paths::executable_dir()) {
        append_entry(*dir, info);
    }
}

void install_hook() {
    // The old hook must be taken first, since set_hook overwrites it.
    panic::Hook previous = panic::take_hook();
    panic::set_hook([previous = std::move(previous)](const panic::PanicInfo& info) {
        write_error_log(info);
        previous(info);
    });
}

}  // namespace error_log
