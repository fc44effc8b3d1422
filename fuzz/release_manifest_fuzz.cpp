// Fuzz target for the release check's parsers: the input as "release.json", its date
// compared with a build time as the check does, and the input itself as a timestamp.
// Any input must give a manifest or timestamp, or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update.hpp"

namespace {

void check_timestamp(std::string_view text) {
    auto time = update::detail::parse_timestamp(text);
    if (time && time->nanos > 999'999'999) {
        std::abort();  // more than a second of nanoseconds
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_timestamp(text);
    auto release = update::read_release_manifest(text);
    if (!release) {
        return 0;
    }
    auto date = update::detail::parse_timestamp(release->date);
    auto build = update::detail::parse_timestamp("2026-01-05T10:20:30.5Z");
    if (date && build) {
        (void)(*build < *date);
    }
    return 0;
}
