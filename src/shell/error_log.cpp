/*
 * Formats a panic as a text entry and appends it to a log file beside the executable. The
 * installed hook receives the panic, `format_entry` builds the whole text in memory with a UTC
 * time stamp, and `append_entry` hands it to the system in a single call. Nothing is shared
 * between calls, and when the folder or file can't be had the entry is dropped quietly, so the
 * earlier hook still gets its turn.
 */
#include "shell/error_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shell/build_time.hpp"
#include "shell/paths.hpp"

namespace error_log {

std::string format_utc(std::int64_t seconds, std::uint32_t nanos) {
    using namespace std::chrono;
    constexpr std::int64_t DAY = 86'400;
    // Division truncates towards zero, so times before 1970 need one day less: -1 gives day -1 and
    // second 86,399, which is 1969-12-31T23:59:59.
    std::int64_t day = seconds / DAY - (seconds % DAY < 0 ? 1 : 0);  // rounded down
    std::int64_t in_day = seconds - day * DAY;
    year_month_day date{sys_days{days{day}}};
    int y = static_cast<int>(date.year());
    // The sign is written apart from the digits because a minus would use up one of the four
    // padded places.
    std::string text = fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y < 0 ? "-" : "", y < 0 ? -y : y,
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   in_day / 3600, in_day / 60 % 60, in_day % 60);
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        // 120,000,000 ns is padded to "120000000" and cut to "12". The padding keeps leading
        // zeros, so 1,000 ns becomes "000001".
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + "Z";
}

std::string format_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // `floor` keeps the remainder non-negative before 1970 too: -0.25 s splits into -1 s and
    // 750,000,000 ns.
    auto whole = floor<seconds>(time);
    auto nanos = duration_cast<nanoseconds>(time - whole).count();
    return format_utc(whole.time_since_epoch().count(), static_cast<std::uint32_t>(nanos));
}

std::string format_entry(const panic::PanicInfo& info, std::chrono::system_clock::time_point time) {
    std::string_view backtrace = info.backtrace;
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
    // The old hook has to be taken before the new one is set, since the new one owns and calls it.
    // Installing twice would nest the hooks and log each panic twice.
    panic::Hook previous = panic::take_hook();
    panic::set_hook([previous = std::move(previous)](const panic::PanicInfo& info) {
        write_error_log(info);
        previous(info);
    });
}

}  // namespace error_log
