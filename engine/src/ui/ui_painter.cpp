/*
 * Draws a UiDrawList over a framebuffer with OpenGL, using one shader program for rounded boxes
 * and glyphs alike. paint_ui is the entry point and builds the UiPainter on the first non-empty
 * list, because its constructor needs a current GL context. Each paint expands the quads into
 * triangles, uploads the glyph atlas if it changed, sets the GL state and issues a single draw
 * call. The vertex layout is shared by the shader inputs, push_vertex and the attribute setup in
 * the constructor, so these must change together.
 */
#include "ui/ui_painter.hpp"

#include <string>
#include <vector>

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include "core/print_line.hpp"

namespace engine::ui {

namespace {

// Maps logical pixels to clip space and flips y, since the UI counts downwards from the top. In an
// 800x600 viewport the point (200, 150) becomes (-0.5, 0.5). Box half size, radii, clip and glyph
// flag are equal at all six vertices of a quad, so interpolation leaves them constant.
const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 a_position;   // logical pixels
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in vec4 a_box;        // centre-relative position, half size
layout(location = 4) in vec4 a_radius;     // top-left, top-right, bottom-right, bottom-left
layout(location = 5) in vec4 a_clip;       // min x, min y, max x, max y
layout(location = 6) in float a_glyph;
uniform vec2 u_viewport;
out vec2 v_position;
out vec2 v_uv;
out vec4 v_color;
out vec4 v_box;
out vec4 v_radius;
out vec4 v_clip;
out float v_glyph;
void main() {
    v_position = a_position;
    v_uv = a_uv;
    v_color = a_color;
    v_box = a_box;
    v_radius = a_radius;
    v_clip = a_clip;
    v_glyph = a_glyph;
    vec2 ndc = a_position / u_viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
}
)";

const char* FRAGMENT_SHADER = R"(#version 330 core
in vec2 v_position;
in vec2 v_uv;
in vec4 v_color;
in vec4 v_box;
in vec4 v_radius;
in vec4 v_clip;
in float v_glyph;
uniform float u_scale;
uniform sampler2D u_atlas;
out vec4 out_color;
void main() {
    if (v_position.x < v_clip.x || v_position.y < v_clip.y || v_position.x >= v_clip.z || v_position.y >= v_clip.w) {
        discard;
    }
    float coverage;
    if (v_glyph > 0.5) {
        coverage = texture(u_atlas, v_uv).r;
    } else {
        vec2 p = v_box.xy;
        vec2 half_size = v_box.zw;
        float r = p.y < 0.0 ? (p.x < 0.0 ? v_radius.x : v_radius.y) : (p.x < 0.0 ? v_radius.w : v_radius.z);
        vec2 q = abs(p) - half_size + vec2(r);
        float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
        coverage = clamp(0.5 - d * u_scale, 0.0, 1.0);
    }
    out_color = vec4(v_color.rgb, v_color.a * coverage);
}
)";

// The sum of the attribute sizes, 2 + 2 + 4 + 4 + 4 + 4 + 1; it sets the stride, the vertex count
// and the length of the array in push_vertex.
constexpr int FLOATS_PER_VERTEX = 21;
constexpr GLuint ATLAS_UNIT = 0;

// The calling thread's current GL context: the window shell's (SDL) or the
// headless renderer's (EGL); null when there is none.
const void* current_context() {
    if (SDL_GLContext sdl = SDL_GL_GetCurrentContext()) {
        return sdl;
    }
    EGLContext egl = eglGetCurrentContext();
    return egl == EGL_NO_CONTEXT ? nullptr : egl;
}

// Returns 0 on failure, after printing the log and deleting the shader; the constructor tests for
// that 0.
unsigned compile(GLenum kind, const char* source) {
    unsigned shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        print_line(fmt::format("[ui] shader failed: {}", log));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Appends one vertex in the order of the shader's locations. For a rect from (10, 10) to (50, 30)
// the centre is (30, 20) and the half size (20, 10), so the top-left corner carries the relative
// position (-20, -10).
void push_vertex(std::vector<float>& out, glm::vec2 position, glm::vec2 uv, const UiQuad& q) {
    glm::vec2 centre = (q.rect.min + q.rect.max) / 2.0f;
    glm::vec2 half = q.rect.size() / 2.0f;
    const float v[FLOATS_PER_VERTEX] = {
        position.x,
        position.y,
        uv.x,
        uv.y,
        q.color.r,
        q.color.g,
        q.color.b,
        q.color.a,
        position.x - centre.x,
        position.y - centre.y,
        half.x,
        half.y,
        q.radius[0],
        q.radius[1],
        q.radius[2],
        q.radius[3],
        q.clip.min.x,
        q.clip.min.y,
        q.clip.max.x,
        q.clip.max.y,
        q.glyph ? 1.0f : 0.0f,
    };
    out.insert(out.end(), std::begin(v), std::end(v));
}

}  // namespace

// Remembers the context current at construction, since the GL names made here belong to it. If a
// shader fails to compile or link, it returns before program_ is assigned and creates no buffers
// or textures; paint asks ok() before using them.
UiPainter::UiPainter() : context_(current_context()) {
    unsigned vs = compile(GL_VERTEX_SHADER, VERTEX_SHADER);
    unsigned fs = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return;
    }
    unsigned program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // GL only marks an attached shader for deletion, so the program keeps both until it is deleted
    // itself.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        print_line(fmt::format("[ui] shader link failed: {}", log));
        glDeleteProgram(program);
        return;
    }
    program_ = program;
    viewport_location_ = glGetUniformLocation(program_, "u_viewport");
    scale_location_ = glGetUniformLocation(program_, "u_scale");
    atlas_location_ = glGetUniformLocation(program_, "u_atlas");

    glGenVertexArrays(1, &vertex_array_);
    glGenBuffers(1, &vertex_buffer_);
    glBindVertexArray(vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    // Float counts of locations 0 to 6. The running offsets come out as 0, 2, 4, 8, 12, 16 and 20.
    // The vertex array records them along with the buffer, so paint only has to bind it.
    const int sizes[] = {2, 2, 4, 4, 4, 4, 1};
    std::size_t offset = 0;
    for (unsigned i = 0; i < std::size(sizes); ++i) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, FLOATS_PER_VERTEX * sizeof(float),
                              reinterpret_cast<const void*>(offset * sizeof(float)));
        offset += static_cast<std::size_t>(sizes[i]);
    }
    glBindVertexArray(0);

    glGenTextures(1, &atlas_);
    // The atlas has one level and is sampled only through a sampler of our own, bound
    // with it on every paint: it filters without mip levels, so the atlas is complete,
    // and it overrides what the texture or a sampler the 3D pass left on the unit would
    // say (a mipmapped filter there finds no further levels and reads every glyph as zero).
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

UiPainter::~UiPainter() {
    // GL names are plain numbers that another context may use for its own objects. Nothing is
    // deleted unless the creating context is current.
    if (!context_ || current_context() != context_) {
        return;
    }
    if (atlas_)
        glDeleteTextures(1, &atlas_);
    if (sampler_)
        glDeleteSamplers(1, &sampler_);
    if (vertex_buffer_)
        glDeleteBuffers(1, &vertex_buffer_);
    if (vertex_array_)
        glDeleteVertexArrays(1, &vertex_array_);
    if (program_)
        glDeleteProgram(program_);
}

// Sends the whole atlas again when its object or version differs from the last upload, and
// otherwise returns without binding anything.
void UiPainter::upload_atlas(const GlyphAtlas& atlas) {
    if (atlas_owner_ == &atlas && atlas_version_ == atlas.version()) {
        return;
    }
    glActiveTexture(GL_TEXTURE0 + ATLAS_UNIT);
    glBindTexture(GL_TEXTURE_2D, atlas_);
    // Rows are one byte per texel with no padding. The default alignment of 4 would misread them
    // when the size is not a multiple of 4; the default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.size(), atlas.size(), 0, GL_RED, GL_UNSIGNED_BYTE,
                 atlas.pixels().data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    atlas_owner_ = &atlas;
    atlas_version_ = atlas.version();
    atlas_size_ = atlas.size();
}

// Needs the context the painter was made in to be current. width and height are the target's size
// in physical pixels. A viewport side of zero or less is rejected because the shader and the scale
// uniform divide by it.
void UiPainter::paint(const UiDrawList& list, unsigned framebuffer, std::uint32_t width,
                      std::uint32_t height) {
    if (!ok() || list.quads.empty() || width == 0 || height == 0 || list.viewport.x <= 0.0f ||
        list.viewport.y <= 0.0f) {
        return;
    }
    std::vector<float> vertices;
    // Two triangles per quad without an index buffer: 10 quads take 60 vertices, or 1260 floats.
    vertices.reserve(list.quads.size() * 6 * FLOATS_PER_VERTEX);
    for (const UiQuad& q : list.quads) {
        glm::vec2 a = q.rect.min, b = q.rect.max;
        glm::vec2 ua = q.uv_min, ub = q.uv_max;
        push_vertex(vertices, {a.x, a.y}, {ua.x, ua.y}, q);
        push_vertex(vertices, {b.x, a.y}, {ub.x, ua.y}, q);
        push_vertex(vertices, {b.x, b.y}, {ub.x, ub.y}, q);
        push_vertex(vertices, {a.x, a.y}, {ua.x, ua.y}, q);
        push_vertex(vertices, {b.x, b.y}, {ub.x, ub.y}, q);
        push_vertex(vertices, {a.x, b.y}, {ua.x, ub.y}, q);
    }
    if (list.text) {
        upload_atlas(list.text->atlas());
    }

    // These switches and the depth mask are put back at the end. The framebuffer, viewport, colour
    // mask, blend function, texture and sampler stay as set here.
    GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
    GLboolean cull = glIsEnabled(GL_CULL_FACE);
    GLboolean blend = glIsEnabled(GL_BLEND);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLboolean depth_mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // Layering comes from the order of the quads alone, so depth is neither tested nor written.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // The corners run clockwise on screen, which GL takes for a back face by default; culling
    // would drop the quads.
    glDisable(GL_CULL_FACE);
    // Each quad carries its own clip to the fragment shader, which lets differently clipped quads
    // share one draw call.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha uses a source factor of one so that an opaque target stays opaque: alpha 0.5 over 1
    // gives 0.5 + 0.5 = 1, where GL_SRC_ALPHA would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_FRAMEBUFFER_SRGB);  // colours are linear; an sRGB target encodes them

    glUseProgram(program_);
    glUniform2f(viewport_location_, list.viewport.x, list.viewport.y);
    // Taken from the actual target and not from list.scale, so edges are one pixel wide in
    // whatever is painted: 1600 pixels over a viewport 800 wide gives 2.
    glUniform1f(scale_location_, static_cast<float>(width) / list.viewport.x);
    glUniform1i(atlas_location_, ATLAS_UNIT);
    glActiveTexture(GL_TEXTURE0 + ATLAS_UNIT);
    // Bound here again because upload_atlas skips its own bind when the atlas is up to date.
    glBindTexture(GL_TEXTURE_2D, atlas_);
    glBindSampler(ATLAS_UNIT, sampler_);
    glBindVertexArray(vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / FLOATS_PER_VERTEX));
    glBindVertexArray(0);
    glUseProgram(0);

    auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_DEPTH_TEST, depth);
    restore(GL_CULL_FACE, cull);
    restore(GL_BLEND, blend);
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_FRAMEBUFFER_SRGB, srgb);
    glDepthMask(depth_mask);
}

// Returns on a missing or empty list before it creates anything, so a world that draws no UI never
// builds a painter.
void paint_ui(World& world, unsigned framebuffer, std::uint32_t width, std::uint32_t height) {
    const UiDrawList* list = world.get_resource<UiDrawList>();
    if (!list || list->quads.empty()) {
        return;
    }
    if (!world.contains_resource<UiPainterState>()) {
        world.insert_resource(UiPainterState{});
    }
    Mut<UiPainterState> state = world.resource_mut<UiPainterState>();
    if (!state->painter) {
        // Creating the painter is not reported as a change to the resource. A painter whose
        // shaders failed is kept as well, so they are not compiled again on each call.
        state.bypass_change_detection().painter = std::make_shared<UiPainter>();
    }
    state->painter->paint(*list, framebuffer, width, height);
}

}  // namespace engine::ui
