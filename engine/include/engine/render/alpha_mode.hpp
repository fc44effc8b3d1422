// How a material's alpha is used and which faces it culls: shared by the
// materials the program writes and the renderer that draws them.
#pragma once

#include <cstdint>

namespace engine {

// How a material's alpha is used.
enum class AlphaMode : std::uint8_t {
    Opaque,  // alpha ignored
    Mask,  // fragments below the cutoff are discarded, the rest opaque
    Blend,  // ordinary transparency
    Add,  // colour x alpha added to what is behind
    Multiply,  // what is behind multiplied by the colour
};

enum class Face : std::uint8_t { Front, Back };

}  // namespace engine
