// Fuzz target for the choice of the executable in a release archive: the input as the
// downloaded archive (gzip-compressed or plain tar), read in memory; nothing is written
// or run. Any input must give the program's bytes or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "update/update.hpp"

namespace {

// Far below the game's limits, which have their own tests: a few bytes of gzip can
// unpack to a gigabyte of zeros, and reading that would slow the search to a crawl.
constexpr std::uint64_t ENTRY_LIMIT = 1u << 20;
constexpr std::uint64_t UNPACKED_LIMIT = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto program = update::detail::read_executable_entry(std::span<const std::uint8_t>(data, size),
                                                         ENTRY_LIMIT, UNPACKED_LIMIT);
    if (program && (program->size() > ENTRY_LIMIT || !update::detail::is_native_executable(*program))) {
        std::abort();  // handed out something that may not be installed
    }
    return 0;
}
