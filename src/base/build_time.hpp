// The build's UTC time, RFC 3339 with whole seconds and "Z" (20 characters),
// stamped by a build step each time the program is built.
#pragma once

namespace velmora {
extern const char BUILD_TIME[];
}
