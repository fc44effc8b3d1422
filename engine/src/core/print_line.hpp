// The one way the engine reports on standard error: a "[module] ..." line
// ("[render] ...", "[window] ...", "[ui] ...", "[audio] ...").
#pragma once

#include <string_view>

namespace engine {

// Writes `line` and a newline to standard error in one call, so lines written from
// different threads never interleave.
void print_line(std::string_view line);

}  // namespace engine
