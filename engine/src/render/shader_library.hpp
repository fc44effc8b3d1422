// GLSL sources by name and the preprocessing that turns one into compilable
// text: `#include "name"` lines pull in other sources of the library (each at
// most once per compiled shader), and conditional-compilation flags such as
// PREPASS_PIPELINE are defined in front. The engine's own shaders are
// embedded into the binary under "engine/..."; programs add theirs (for
// example a material extension's fragment shader) under any other name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace engine::render {

// The engine's embedded shader files, name and text.
struct EmbeddedShader {
    const char* name;
    const char* source;
};
const std::vector<EmbeddedShader>& embedded_shaders();

class ShaderLibrary {
public:
    ShaderLibrary();  // holds the engine's embedded shaders

    // Adds or replaces a source.
    void add(std::string name, std::string source);
    const std::string* find(std::string_view name) const;

    // The full text to compile: version line, flags, then the source with its
    // includes expanded. Fails on a missing source or include.
    tl::expected<std::string, std::string> preprocess(std::string_view name,
                                                      const std::vector<std::string>& defines) const;

private:
    bool expand(std::string_view name, std::vector<std::string>& seen, std::string& out,
                std::string& error) const;
    std::map<std::string, std::string, std::less<>> sources_;
};

}  // namespace engine::render
