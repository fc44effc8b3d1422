/*
 * Builds the text and its newline in one string, so a single fwrite suffices.
 */
#include "core/print_line.hpp"

#include <cstdio>
#include <string>

namespace engine {

void print_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace engine
