// Log records of the reader. Each goes to the spdlog logger registered under its target's
// name ("qel_adt::root_parser", ...); when the program registered none, to the default
// logger's sinks under the target's name. The reader never writes anywhere itself, and a
// record never changes a result.
#pragma once

#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

namespace qel_adt::log {

inline constexpr const char* API = "qel_adt::api";
inline constexpr const char* CHUNK_DISCOVERY = "qel_adt::chunk_discovery";
inline constexpr const char* ROOT_PARSER = "qel_adt::root_parser";
inline constexpr const char* MCNK_CHUNK = "qel_adt::chunks::mcnk::chunk";

template <typename... Args>
void write(spdlog::level::level_enum level, const char* target, fmt::format_string<Args...> format,
           Args&&... args) {
    std::shared_ptr<spdlog::logger> logger = spdlog::get(target);
    if (!logger) {
        auto fallback = spdlog::default_logger();
        if (!fallback || !fallback->should_log(level))
            return;
        logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
        logger->set_level(fallback->level());
    }
    logger->log(level, format, std::forward<Args>(args)...);
}

}  // namespace qel_adt::log
