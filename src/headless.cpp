#include "src/headless.hpp"

#include <cstdio>

namespace headless {

void run(const std::string& output_path) {
    // The engine application comes in with the engine layer; until then the mode
    // only says what it would do.
    std::fprintf(stderr, "[screenshot] headless mode not available yet, no image written to %s\n",
                 output_path.c_str());
}

}  // namespace headless
