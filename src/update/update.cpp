#include "update/update.hpp"

#include <cstdio>

namespace update {

void check_for_update() {
    // The release check is not built yet: the game always starts.
    std::fprintf(stderr, "[update] check skipped: updater not available in this build\n");
}

}  // namespace update
