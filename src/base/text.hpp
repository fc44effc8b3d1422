// Text the game checks and prints: the one UTF-8 check, and the one way a module
// reports on standard error, a "[module] ..." line.
#pragma once

#include <string_view>

namespace text {

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// Writes `line` and a newline to standard error in one call, so the lines of loader
// threads never interleave. `line` is "[module] ..." by convention.
void print_line(std::string_view line);

}  // namespace text
