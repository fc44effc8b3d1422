// The engine's own shader files, compiled in by the build (see engine/CMakeLists.txt).
#include "embedded/engine_shaders.hpp"

#include "render/shader_library.hpp"

namespace engine::render {

const std::vector<EmbeddedShader>& embedded_shaders() {
    static const std::vector<EmbeddedShader> shaders = [] {
        std::vector<EmbeddedShader> list;
        for (const EmbeddedFile* file : embedded::ENGINE_SHADERS) {
            // Embedded files end with a zero byte, so the text is a C string.
            list.push_back({file->path, reinterpret_cast<const char*>(file->data)});
        }
        return list;
    }();
    return shaders;
}

}  // namespace engine::render
