// The floor that frame benchmarks are measured against: the same triangles in one
// buffer, drawn by one call in a constant colour into an sRGB target with depth, in
// a headless context of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/gl_context.hpp"

namespace bench {

// Triangles in world space and the camera that sees them.
struct BareScene {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
    glm::mat4 view_proj{1.0f};
};

inline GLuint compile_shader(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

class BareDraw {
public:
    // Uploads the scene into a new context; nothing and `error` set when there is none.
    static std::optional<BareDraw> make(const BareScene& scene, GLsizei width, GLsizei height,
                                        bool cull_back_faces, std::string& error) {
        auto context = engine::render::HeadlessContext::create();
        if (!context) {
            error = context.error();
            return std::nullopt;
        }
        BareDraw bare;
        bare.context_ = std::move(*context);
        bare.count_ = static_cast<GLsizei>(scene.indices.size());
        GLuint vao, vbo, ebo, fbo, color, depth;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.positions.size() * sizeof(glm::vec3)),
                     scene.positions.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glGenBuffers(1, &ebo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.indices.size() * 4),
                     scene.indices.data(), GL_STATIC_DRAW);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        GLuint program = glCreateProgram();
        glAttachShader(program, compile_shader(GL_VERTEX_SHADER,
                                               "#version 330 core\n"
                                               "layout(location = 0) in vec3 p;\n"
                                               "uniform mat4 view_proj;\n"
                                               "void main() { gl_Position = view_proj * vec4(p, 1.0); }\n"));
        glAttachShader(program, compile_shader(GL_FRAGMENT_SHADER,
                                               "#version 330 core\n"
                                               "out vec4 color;\n"
                                               "void main() { color = vec4(0.4, 0.6, 0.3, 1.0); }\n"));
        glLinkProgram(program);
        glUseProgram(program);
        glUniformMatrix4fv(glGetUniformLocation(program, "view_proj"), 1, GL_FALSE,
                           glm::value_ptr(scene.view_proj));
        glViewport(0, 0, width, height);
        glEnable(GL_DEPTH_TEST);
        if (cull_back_faces) {
            glEnable(GL_CULL_FACE);
        }
        return bare;
    }

    // One frame: clear, the draw call, and the wait for the rasterizer.
    void draw() {
        context_->make_current();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, count_, GL_UNSIGNED_INT, nullptr);
        glFinish();
    }

    GLsizei index_count() const { return count_; }

private:
    std::unique_ptr<engine::render::HeadlessContext> context_;  // its objects go with it
    GLsizei count_ = 0;
};

}  // namespace bench
