// Text the game checks and prints: the one UTF-8 check, the one lossy UTF-8 decoder
// for names read from game files, and the one way a module reports on standard
// error, a "[module] ..." line.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences are kept and each maximal ill-formed
// subpart (a lead byte with the continuation bytes that could still have completed it,
// or one byte that can begin nothing) becomes U+FFFD, as Unicode recommends, so
// every reader of a damaged name gets the same text.
std::string utf8_lossy(std::string_view bytes);

// Writes `line` and a newline to standard error in one call, so the lines of loader
// threads never interleave. `line` is "[module] ..." by convention.
void print_line(std::string_view line);

}  // namespace text
