#include "src/windowed.hpp"

#include <cstdio>

namespace windowed {

void run() {
    // The engine application comes in with the engine layer.
    std::fprintf(stderr, "[main] windowed game not available yet\n");
}

}  // namespace windowed
