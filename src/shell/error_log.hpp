// "error.log" beside the executable: one entry per panic, appended by whichever
// thread panicked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/panic.hpp"

namespace error_log {

// RFC 3339 UTC text with "Z"; the fraction of a second only when it is not zero,
// without trailing zeros.
std::string format_utc(std::chrono::system_clock::time_point time);
// The same for `seconds` since 1970-01-01T00:00:00Z and `nanos` (below 10^9) after them;
// any year of the proleptic Gregorian calendar (a year before 0 gets a minus sign).
std::string format_utc(std::int64_t seconds, std::uint32_t nanos);

// One entry: "[{time}] build {build} thread {thread}: {description}\n{backtrace}\n\n".
std::string format_entry(const panic::PanicInfo& info, std::chrono::system_clock::time_point time);

// Appends the entry for `info` to "error.log" in `dir` with one write; failures are silent.
void append_entry(const std::filesystem::path& dir, const panic::PanicInfo& info);

// The hook body: appends to "error.log" beside the running executable. Never fails visibly.
void write_error_log(const panic::PanicInfo& info);

// Installs a hook that writes the log and then runs the hook it replaced.
void install_hook();

}  // namespace error_log
