#include "base/build_time.hpp"

// The game's executable carries the real stamp (a build step writes it into the
// executable alone, so an unchanged build relinks nothing else). Programs that link
// the game library without it (tests, tools, benchmarks) read this fixed value.
namespace velmora {
extern const char BUILD_TIME[] __attribute__((weak)) = "1970-01-01T00:00:00Z";
}
