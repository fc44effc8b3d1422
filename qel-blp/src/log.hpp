// The reader's log records go to one spdlog logger per module, named after the module
// ("qel_blp::parser::header"). A logger the program registered under that name is
// used as it stands; otherwise one is made that writes to the default logger's sinks,
// so the program decides which records appear and where.
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace qel_blp::detail {

std::shared_ptr<spdlog::logger> make_logger(const char* target);

}  // namespace qel_blp::detail
