/*
 * Finds or creates the spdlog logger of a given name.
 */
#include "log.hpp"

#include <mutex>

namespace qel_blp::detail {

std::shared_ptr<spdlog::logger> make_logger(const char* target) {
    // Held across lookup and registration: two threads could otherwise both miss the name, and
    // spdlog throws when a name is registered twice.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    std::shared_ptr<spdlog::logger> logger;
    if (auto fallback = spdlog::default_logger()) {
        logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
    } else {
        logger = std::make_shared<spdlog::logger>(target);
    }
    spdlog::initialize_logger(logger);
    return logger;
}

}  // namespace qel_blp::detail
