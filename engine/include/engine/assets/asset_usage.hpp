// Who reads an asset's data once the renderer has put it on the GPU.
#pragma once

#include <cstdint>

namespace engine {

enum class AssetUsage : std::uint8_t {
    // The data stays in the store: the program reads it again, or changes it for a
    // new upload.
    MainAndRender,
    // Only the GPU needs it: the renderer empties the data in the store once it is
    // uploaded, so the process does not hold it twice. Such an asset is not changed
    // afterwards (a change would upload the empty data).
    RenderOnly,
};

}  // namespace engine
