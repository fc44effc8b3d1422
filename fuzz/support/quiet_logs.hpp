// The readers log what they meet through spdlog; a fuzz run feeds them damaged input
// hundreds of times a second, so its targets turn that logging off.
#pragma once

#include <spdlog/spdlog.h>

namespace fuzz {

// Turns all logging off, once per process; cheap to call on every input.
inline void quiet_logs() {
    static const bool quiet = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
}

}  // namespace fuzz
