/*
 * Turns a named GLSL source into one text to compile. The constructor fills the map from the
 * embedded shaders, and add puts in or replaces others. preprocess writes the version line and the
 * flags, then hands expand the output, the error and the list of names already taken. expand
 * copies the source line by line and calls itself for an include, so one list covers the whole
 * include tree.
 */
#include "render/shader_library.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace engine::render {

namespace {

constexpr std::string_view GLSL_VERSION = "#version 330 core\n";
constexpr std::string_view INCLUDE_DIRECTIVE = "#include";

// The quoted name of an `#include "name"` line, or empty when the line is not one.
std::string_view include_target(std::string_view line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos ||
        line.substr(start, INCLUDE_DIRECTIVE.size()) != INCLUDE_DIRECTIVE) {
        return {};
    }
    std::size_t open = line.find('"', start + INCLUDE_DIRECTIVE.size());
    // A missing opening quote carries npos over to `close`, so the one test below covers both
    // quotes.
    std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) {
        return {};
    }
    return line.substr(open + 1, close - open - 1);
}

}  // namespace

ShaderLibrary::ShaderLibrary() {
    for (const EmbeddedShader& shader : embedded_shaders()) {
        sources_.emplace(shader.name, shader.source);
    }
}

void ShaderLibrary::add(std::string name, std::string source) {
    sources_[std::move(name)] = std::move(source);
}

const std::string* ShaderLibrary::find(std::string_view name) const {
    auto it = sources_.find(name);
    return it == sources_.end() ? nullptr : &it->second;
}

bool ShaderLibrary::expand(std::string_view name, std::vector<std::string>& seen, std::string& out,
                           std::string& error) const {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        return true;
    }
    const std::string* source = find(name);
    if (!source) {
        error = fmt::format("shader source not found: {}", name);
        return false;
    }
    // Marked before its text is read, so sources that include each other come to an end: the
    // second visit finds the name and adds nothing.
    seen.emplace_back(name);
    std::string_view text = *source;
    std::size_t line_number = 1;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::string_view target = include_target(line);
        if (!target.empty()) {
            if (!expand(target, seen, out, error)) {
                // Each level appends its own place, so the message lists the includes from the
                // innermost outwards.
                error += fmt::format(" (included from {} line {})", name, line_number);
                return false;
            }
            // Keep compiler messages' line numbers pointing into this file.
            out += fmt::format("#line {}\n", line_number + 1);
        } else {
            out += line;
            out += '\n';
        }
        // npos + 1 wraps to 0, so without this break a last line with no newline would be read
        // forever.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        ++line_number;
    }
    return true;
}

tl::expected<std::string, std::string> ShaderLibrary::preprocess(
    std::string_view name, const std::vector<std::string>& defines) const {
    // GLSL requires #version ahead of any other directive, so the flags come after it.
    std::string out(GLSL_VERSION);
    for (const std::string& define : defines) {
        out += fmt::format("#define {}\n", define);
    }
    std::vector<std::string> seen;
    std::string error;
    if (!expand(name, seen, out, error)) {
        return tl::unexpected(error);
    }
    return out;
}

}  // namespace engine::render
