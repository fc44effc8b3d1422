// [SECTION] index: helpers, programs, set-up and frame bookkeeping, meshes,
// images and targets, drawing, read-back and present.
#include "render/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>

#include "core/print_line.hpp"

namespace engine::render {

namespace {

constexpr int MAX_DIRECTIONAL_LIGHTS = 4;  // as in view_types.glsl
// The meeting point of programs and data: program() ties each program's View block to this
// binding, and draw_view attaches the uniform buffer to it.
constexpr GLuint VIEW_BLOCK_BINDING = 0;
constexpr GLint BASE_COLOR_UNIT = 0;
constexpr GLint JOINT_UNIT = 1;
// Units 0 and 1 are fixed for all programs. Extension samplers take the units from 2 up to 15, so
// one program can have at most 14 of them.
constexpr GLint FIRST_EXTENSION_UNIT = 2;
constexpr GLint MAX_TEXTURE_UNITS = 16;  // the least any 3.3 context offers to a fragment shader
constexpr const char* VERTEX_SHADER = "engine/mesh.vert";

// std140 layout of the View block.
struct ViewBlock {
    // All members are mat4, vec4 or ivec4, whose C++ layout equals std140, 304 bytes in total. A
    // lone float or vec3 here would shift the members after it away from what the shader reads.
    glm::mat4 view_proj;
    glm::vec4 camera_position;
    glm::vec4 ambient_light;
    glm::vec4 fog_color;
    glm::vec4 fog_directional_color;
    // Start, end, directional light exponent, and 1 in w when the view has fog. Without fog the
    // whole vector stays zero.
    glm::vec4 fog_params;
    glm::vec4 exposure_params;
    glm::vec4 light_directions[MAX_DIRECTIONAL_LIGHTS];
    glm::vec4 light_colors[MAX_DIRECTIONAL_LIGHTS];
    glm::ivec4 light_count;
};

// Material flag bits, as in pbr_types.glsl.
constexpr int FLAG_BASE_COLOR_TEXTURE = 1;
constexpr int FLAG_UNLIT = 2;
constexpr int FLAG_FOG_ENABLED = 4;
constexpr int FLAG_DOUBLE_SIDED = 8;
constexpr int ALPHA_MODE_SHIFT = 8;

// Packs the switches into the low bits and the alpha mode above them. An alpha mode of value 2 on
// an unlit material with fog gives (2 << 8) | 2 | 4 = 518.
int material_flags(const DrawMaterial& m) {
    int flags = static_cast<int>(m.params.alpha_mode) << ALPHA_MODE_SHIFT;
    if (m.base_color_texture)
        flags |= FLAG_BASE_COLOR_TEXTURE;
    if (m.params.unlit)
        flags |= FLAG_UNLIT;
    if (m.params.fog_enabled)
        flags |= FLAG_FOG_ENABLED;
    if (m.params.double_sided)
        flags |= FLAG_DOUBLE_SIDED;
    return flags;
}

// Decides which list draw_view puts an item in. Mask counts as opaque: it writes depth and takes
// part in the depth prepass.
bool is_transparent(AlphaMode mode) {
    return mode == AlphaMode::Blend || mode == AlphaMode::Add || mode == AlphaMode::Multiply;
}

GLenum address_mode(AddressMode mode) {
    switch (mode) {
        case AddressMode::Repeat: return GL_REPEAT;
        case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Without mipmaps the mipmap filter is ignored. The result is part of the sampler key, so images
// with equal settings but with and without mipmaps get different sampler objects.
GLenum min_filter(const SamplerDescriptor& s, bool mipmapped) {
    bool linear = s.min_filter == FilterMode::Linear;
    if (!mipmapped) {
        return linear ? GL_LINEAR : GL_NEAREST;
    }
    bool linear_mip = s.mipmap_filter == FilterMode::Linear;
    if (linear) {
        return linear_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    }
    return linear_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

// Planes of the view-projection frustum (Gribb and Hartmann), normals inward.
std::array<glm::vec4, 6> frustum_planes(const glm::mat4& m) {
    // glm stores columns first, so a row is gathered across the four columns. A point's dot
    // product with row0 is its clip x and with row3 its clip w; -w <= x <= w then becomes row3 +
    // row0 >= 0 and row3 - row0 >= 0, and likewise for y and z.
    glm::vec4 row0(m[0][0], m[1][0], m[2][0], m[3][0]);
    glm::vec4 row1(m[0][1], m[1][1], m[2][1], m[3][1]);
    glm::vec4 row2(m[0][2], m[1][2], m[2][2], m[3][2]);
    glm::vec4 row3(m[0][3], m[1][3], m[2][3], m[3][3]);
    std::array<glm::vec4, 6> planes = {row3 + row0, row3 - row0, row3 + row1,
                                       row3 - row1, row3 + row2, row3 - row2};
    for (glm::vec4& p : planes) {
        float length = glm::length(glm::vec3(p));
        // A degenerate matrix can give a plane without a normal; it is left as it is rather than
        // divided by zero.
        if (length > 0.0f) {
            p /= length;
        }
    }
    return planes;
}

// Tests the world-space box around the placed mesh box. Taking absolute values of the model's axes
// gives its half size: half sizes (1, 2, 3) turned 90 degrees about z become (2, 1, 3). The test
// is conservative: a box is rejected only when it is wholly behind one plane, so one just outside
// a frustum corner may still be drawn.
bool box_visible(const std::array<glm::vec4, 6>& planes, const Aabb& box, const glm::mat4& model) {
    glm::vec3 center = glm::vec3(model * glm::vec4((box.min + box.max) * 0.5f, 1.0f));
    glm::vec3 half = (box.max - box.min) * 0.5f;
    glm::mat3 abs_model(glm::abs(glm::vec3(model[0])), glm::abs(glm::vec3(model[1])),
                        glm::abs(glm::vec3(model[2])));
    glm::vec3 extent = abs_model * half;
    for (const glm::vec4& p : planes) {
        float distance = glm::dot(glm::vec3(p), center) + p.w;
        float radius = glm::dot(glm::abs(glm::vec3(p)), extent);
        // The radius is how far the box reaches along the plane's normal. A center 3 behind the
        // plane with radius 2 gives -1 and is culled; with radius 4 it gives 1 and stays.
        if (distance + radius < 0.0f) {
            return false;
        }
    }
    return true;
}

// Whether a world point lies inside a mesh's box placed by `model`.
bool contains(const Aabb& box, const glm::mat4& model, glm::vec3 point) {
    // The point is taken into mesh space instead of the box into world space, so a rotated mesh is
    // tested against its exact box. Points on the border count as inside.
    glm::mat4 inverse = glm::inverse(model);
    glm::vec3 local = glm::vec3(inverse * glm::vec4(point, 1.0f));
    return glm::all(glm::greaterThanEqual(local, box.min)) && glm::all(glm::lessThanEqual(local, box.max));
}

// Returns 0 after printing the driver's log when compilation fails, with the shader object already
// deleted. The caller owns a nonzero result.
GLuint compile(GLenum stage, const std::string& source, const std::string& name) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        print_line(fmt::format("[render] shader {} failed to compile:\n{}", name, log));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Each step of ev100 halves the result: 0 gives 1 / 1.2 = 0.833, 1 gives 0.417.
float exposure_from_ev100(float ev100) {
    // Saturation-based exposure with a lens factor of 1.2.
    return 1.0f / (std::exp2(ev100) * 1.2f);
}

// ----------------------------------------------------------------- programs

struct GlRenderer::Program {
    // Zero marks a build that failed. The uniform locations below stay -1 when the program lacks
    // the uniform, and OpenGL ignores writes to location -1, so the draw code sets them without
    // checking.
    GLuint id = 0;
    GLint model = -1;
    GLint normal_matrix = -1;
    GLint joint_offset = -1;
    GLint joint_count = -1;
    GLint base_color = -1;
    GLint roughness = -1;
    GLint metallic = -1;
    GLint reflectance = -1;
    GLint alpha_cutoff = -1;
    GLint flags = -1;
    // Texture unit of each extension sampler uniform (-1: not in this program),
    // fixed at first use so the uniform is set once.
    std::unordered_map<std::string, GLint> extension_units;
    std::vector<GLint> slot_units;  // the same by sampler slot; -2: not asked yet
    GLint next_unit = FIRST_EXTENSION_UNIT;
    // The material whose values the program's uniforms hold now, compared by address only.
    // draw_view resets it before drawing, since a material may have changed in place or another
    // one may sit at the same address.
    const DrawMaterial* last_material = nullptr;

    // Finds the unit through the sampler's number, which saves hashing its name at every draw.
    // Slot 0 means no number and goes by name. The first use of slot 5 grows the list to six
    // entries of -2 and then resolves entry 5 alone.
    GLint unit_for(const TextureBinding& binding) {
        if (binding.slot == 0) {
            return unit_for(binding.uniform);
        }
        if (binding.slot >= slot_units.size()) {
            slot_units.resize(binding.slot + 1, -2);
        }
        // Taken after the resize, which could move the entries. The lookup by name below does not
        // touch this vector, so the reference stays valid.
        GLint& unit = slot_units[binding.slot];
        if (unit == -2) {
            unit = unit_for(binding.uniform);
        }
        return unit;
    }

    // Fixes a unit at the first request and remembers it, also when the answer is -1. The program
    // must be the current one, because glUniform1i writes to whichever program is in use.
    GLint unit_for(const std::string& name) {
        auto it = extension_units.find(name);
        if (it == extension_units.end()) {
            GLint location = glGetUniformLocation(id, name.c_str());
            GLint unit = -1;
            // A sampler that finds no free unit gets -1 like one that is absent, and draw_items
            // then binds nothing for it.
            if (location >= 0 && next_unit < MAX_TEXTURE_UNITS) {
                unit = next_unit++;
                glUniform1i(location, unit);  // the program is in use
            }
            it = extension_units.emplace(name, unit).first;
        }
        return it->second;
    }
};

// Returns the program for a fragment shader and variant, built at first use, or null if it cannot
// be built. The key spells out both: a skinned prepass of "a.frag" is stored as
// "a.frag|prepass|skinned".
GlRenderer::Program* GlRenderer::program(const std::string& fragment, ProgramVariant variant) {
    std::string key = fragment + (variant.prepass ? "|prepass" : "|main") +
                      (variant.skinned ? "|skinned" : "") + (variant.colored ? "|colored" : "");
    auto found = programs_.find(key);
    if (found != programs_.end()) {
        // A failed build stays in the map with id 0, so a broken shader is compiled and reported
        // once and not at every draw.
        return found->second->id ? found->second.get() : nullptr;
    }
    auto program = std::make_unique<Program>();
    std::vector<std::string> defines;
    if (variant.prepass)
        defines.emplace_back("PREPASS_PIPELINE");
    if (variant.skinned)
        defines.emplace_back("SKINNED");
    // A colour that is white everywhere needs no interpolation: a software driver
    // sets up every varying of every triangle on the drawing thread.
    if (variant.colored)
        defines.emplace_back("VERTEX_COLORS");
    auto vertex_source = shaders_->preprocess(VERTEX_SHADER, defines);
    auto fragment_source = shaders_->preprocess(fragment, defines);
    if (!vertex_source || !fragment_source) {
        print_line(fmt::format("[render] {}", !vertex_source ? vertex_source.error() : fragment_source.error()));
    } else {
        // Both stages are compiled before either result is looked at, so one run prints the errors
        // of both.
        GLuint vs = compile(GL_VERTEX_SHADER, *vertex_source, VERTEX_SHADER);
        GLuint fs = compile(GL_FRAGMENT_SHADER, *fragment_source, fragment);
        if (vs && fs) {
            GLuint id = glCreateProgram();
            glAttachShader(id, vs);
            glAttachShader(id, fs);
            glLinkProgram(id);
            GLint ok = GL_FALSE;
            glGetProgramiv(id, GL_LINK_STATUS, &ok);
            if (ok) {
                program->id = id;
            } else {
                char log[4096] = {};
                glGetProgramInfoLog(id, sizeof(log), nullptr, log);
                print_line(fmt::format("[render] program {} failed to link:\n{}", key, log));
                glDeleteProgram(id);
            }
        }
        // The shader objects are no longer needed by name. OpenGL keeps the ones attached to a
        // linked program alive until that program is deleted.
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
    }
    if (program->id) {
        GLuint id = program->id;
        GLuint block = glGetUniformBlockIndex(id, "View");
        if (block != GL_INVALID_INDEX) {
            glUniformBlockBinding(id, block, VIEW_BLOCK_BINDING);
        }
        program->model = glGetUniformLocation(id, "mesh_model");
        program->normal_matrix = glGetUniformLocation(id, "mesh_normal_matrix");
        program->joint_offset = glGetUniformLocation(id, "joint_offset");
        program->joint_count = glGetUniformLocation(id, "joint_count");
        program->base_color = glGetUniformLocation(id, "material.base_color");
        program->roughness = glGetUniformLocation(id, "material.perceptual_roughness");
        program->metallic = glGetUniformLocation(id, "material.metallic");
        program->reflectance = glGetUniformLocation(id, "material.reflectance");
        program->alpha_cutoff = glGetUniformLocation(id, "material.alpha_cutoff");
        program->flags = glGetUniformLocation(id, "material.flags");
        // The sampler uniforms can only be set on the program in use. This changes the bound
        // program behind draw_items, which notices because a newly built program always differs
        // from its current one.
        glUseProgram(id);
        glUniform1i(glGetUniformLocation(id, "base_color_texture"), BASE_COLOR_UNIT);
        glUniform1i(glGetUniformLocation(id, "joint_matrices"), JOINT_UNIT);
    }
    // The raw pointer is taken before the move. It stays valid in the map, because the map owns
    // the program through a unique_ptr.
    Program* result = program->id ? program.get() : nullptr;
    programs_.emplace(std::move(key), std::move(program));
    return result;
}

// ----------------------------------------------------------------- set-up

GlRenderer::GlRenderer(const ShaderLibrary* shaders) : shaders_(shaders) {
    // A context must be current from here on: the constructor creates GL objects straight away.
    glGenBuffers(1, &view_buffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, view_buffer_);
    // Only reserves the space; draw_view overwrites the contents for every view.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ViewBlock), nullptr, GL_DYNAMIC_DRAW);
    glGenBuffers(1, &joint_buffer_);
    glGenTextures(1, &joint_texture_);

    const std::uint8_t white[4] = {255, 255, 255, 255};
    // Stands in wherever a draw has no image for a texture unit, so no unit the material uses is
    // left with an earlier draw's texture.
    glGenTextures(1, &white_texture_);
    glBindTexture(GL_TEXTURE_2D, white_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // The default minification filter expects mipmaps. Limiting the range to level 0 makes this
    // single-level texture complete, which matters because it is drawn without a sampler object.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

    // Reversed depth needs glClipControl, which is core from OpenGL 4.5 and an extension before.
    // draw_view picks its depth range, comparison and clear value by this flag.
    reverse_z_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
    if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy_);
    }
    // Mesa's software rasterizer filters anisotropically on the CPU, so slowly that a
    // view across textured ground at a grazing angle takes a minute per frame; there
    // the textures are filtered trilinearly instead.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer && std::string_view(renderer).find("llvmpipe") != std::string_view::npos) {
        max_anisotropy_ = 1.0f;
    }
}

// The renderer's context must be current here, unless abandon() was called: that leaves
// view_buffer_ at 0 and there is nothing to delete.
GlRenderer::~GlRenderer() {
    if (view_buffer_ == 0) {
        return;  // abandoned
    }
    for (auto& [key, entry] : meshes_) {
        glDeleteVertexArrays(1, &entry.second->vertex_array);
        glDeleteBuffers(1, &entry.second->vertex_buffer);
        glDeleteBuffers(1, &entry.second->index_buffer);
    }
    // forget_image erases the entry it is given, so the loop takes the first one until none is
    // left; a range loop would step from an erased element.
    while (!images_.empty()) {
        forget_image(images_.begin()->first);
    }
    for (auto& [key, target] : targets_) {
        glDeleteFramebuffers(1, &target.framebuffer);
        glDeleteTextures(1, &target.color);
        glDeleteRenderbuffers(1, &target.depth);
    }
    for (auto& [key, program] : programs_) {
        if (program->id)
            glDeleteProgram(program->id);
    }
    for (auto& [key, id] : samplers_) {
        glDeleteSamplers(1, &id);
    }
    if (frame_fence_) {
        glDeleteSync(static_cast<GLsync>(frame_fence_));
    }
    glDeleteBuffers(1, &view_buffer_);
    glDeleteBuffers(1, &joint_buffer_);
    glDeleteTextures(1, &joint_texture_);
    glDeleteTextures(1, &white_texture_);
}

const GpuTarget* GlRenderer::find_target(std::uint64_t key) const {
    auto found = targets_.find(key);
    return found == targets_.end() ? nullptr : &found->second;
}

void GlRenderer::end_frame() {
    // Without this a software driver queues frame after frame while the game runs
    // ahead of it: tens of megabytes a frame on the zone, and the picture lags.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the new fence to the driver, so it can be reached without another command following
    // it.
    glFlush();
    // Waits for the fence of the frame before, not for the one just placed. At the end of frame 3
    // this thread waits for frame 2, so it runs at most one frame ahead unless the wait times out.
    if (frame_fence_) {
        constexpr GLuint64 WAIT_NS = 10'000'000'000;  // a stuck driver must not hang the game
        GLsync previous = static_cast<GLsync>(frame_fence_);
        glClientWaitSync(previous, GL_SYNC_FLUSH_COMMANDS_BIT, WAIT_NS);
        glDeleteSync(previous);
    }
    frame_fence_ = fence;
}

// Lets go of all GL objects without deleting them through OpenGL. Zeroing view_buffer_ is what
// tells the destructor to return early. Pointers to meshes, images and targets handed out before
// are dead afterwards.
void GlRenderer::abandon() {
    meshes_.clear();
    images_.clear();
    targets_.clear();
    programs_.clear();
    samplers_.clear();
    frame_fence_ = nullptr;
    view_buffer_ = joint_buffer_ = joint_texture_ = white_texture_ = 0;
}

// Numbers the names from 1 in the order they are first asked for, leaving 0 for "no number". The
// third new name gets 3 and keeps it. The numbers hold across all programs, each of which maps
// them to its own units.
std::uint32_t GlRenderer::sampler_slot(const std::string& uniform) {
    auto it = slots_.try_emplace(uniform, static_cast<std::uint32_t>(slots_.size() + 1)).first;
    return it->second;
}

// Starts the frame's time account. Without a clock the budget is the largest possible value, which
// request() reads as "no limit", so nothing is put off. The average cost of an upload is not
// reset: it carries over from earlier frames.
void GlRenderer::begin_frame(std::uint64_t budget_ns, Clock* clock) {
    upload_budget_ns_ = clock ? budget_ns : std::numeric_limits<std::uint64_t>::max();
    clock_ = clock;
    upload_ns_ = 0;
    uploaded_meshes_.clear();
    uploaded_images_.clear();
    first_draws_ = 0;
    first_draw_ns_ = 0;
    asked_ = false;
    requests_.clear();
    requested_.clear();
}

// Uploads and first draws share one budget, and the frame's first piece of work always goes. With
// a budget of 4 ms and a first draw taking 5 ms, further first draws wait, while uploads_spent()
// still lets one upload through.
bool GlRenderer::first_draws_spent() const {
    const bool first = uploaded_meshes_.empty() && uploaded_images_.empty() && first_draws_ == 0;
    return !first && upload_ns_ >= upload_budget_ns_;
}

bool GlRenderer::uploads_spent() const {
    // The frame's first upload goes even when its first draws took all the time, so
    // uploads always move on.
    const bool first = uploaded_meshes_.empty() && uploaded_images_.empty();
    return !first && upload_ns_ >= upload_budget_ns_;
}

// Estimates the queue's cost from the average upload: at 500,000 ns each and a budget of 4,000,000
// ns it is full from 8 requests on. Until an upload has been measured the average is 0, so the
// queue does not fill under a budget above zero.
bool GlRenderer::requests_full() const {
    return upload_budget_ns_ != std::numeric_limits<std::uint64_t>::max() &&
           static_cast<double>(requests_.size()) * upload_piece_ns_ >= static_cast<double>(upload_budget_ns_);
}

// True means the object was queued and the caller has to do without it this frame; false means it
// must upload now, because there is no budget or the caller wants everything at once.
bool GlRenderer::request(Request request) {
    if (upload_budget_ns_ == std::numeric_limits<std::uint64_t>::max() || at_once_) {
        return false;
    }
    asked_ = true;
    // Meshes and images share one set, told apart by the lowest bit: mesh 7 becomes 14 and image 7
    // becomes 15. Asking again for a queued object adds nothing but still returns true.
    if (requested_.insert(request.key * 2 + (request.image ? 1 : 0)).second) {
        requests_.push_back(request);
    }
    return true;
}

// Serves the queue in the order of asking until the budget is used up. The callback does the
// upload through this renderer, which adds the time to upload_ns_ and so ends the loop.
void GlRenderer::upload_requests(const std::function<void(const Request&)>& upload) {
    if (requests_.empty()) {
        return;
    }
    // The frame's draws go to the driver first: a software one rasterizes them on its
    // own threads while this one uploads.
    glFlush();
    std::size_t served = 0;
    while (served < requests_.size() && !uploads_spent()) {
        const std::uint64_t start = now_ns();
        const std::size_t before = uploaded_meshes_.size() + uploaded_images_.size();
        upload(requests_[served]);
        // A callback that uploaded nothing is left out of the average, which would otherwise sink
        // and make requests look cheaper than they are.
        if (uploaded_meshes_.size() + uploaded_images_.size() > before) {
            // What a piece took, for telling how many requests a frame can serve.
            const double took = static_cast<double>(now_ns() - start);
            // The first measurement is taken as it is, later ones count for a tenth: an average of
            // 500,000 ns and a piece of 1,000,000 ns give 550,000 ns, so one large upload shifts
            // the estimate only a little.
            upload_piece_ns_ = upload_piece_ns_ == 0.0 ? took : upload_piece_ns_ * 0.9 + took * 0.1;
        }
        ++served;
    }
    // None of them was drawn this frame: served ones are drawn from the next.
    stats_.deferred += static_cast<std::uint32_t>(requests_.size());
    // Unserved requests are dropped as well, not carried over. Whoever still needs the object asks
    // for it again in a later frame.
    requests_.clear();
    requested_.clear();
}

// Reading resets the counters, so each call reports what happened since the one before.
DrawStats GlRenderer::take_stats() {
    DrawStats stats = stats_;
    stats_ = {};
    return stats;
}

// ----------------------------------------------------------------- meshes

namespace {

// Appends exactly count values whatever the length of the source. With 4 vertices and 2 normals,
// two are copied and two filled with the fallback; extra values are cut off. Without this a short
// array would make the GPU read into the next attribute.
template <typename T>
void append_attribute(std::vector<std::uint8_t>& bytes, const std::vector<T>& values, std::size_t count,
                      const T& fallback) {
    std::size_t offset = bytes.size();
    bytes.resize(offset + count * sizeof(T));
    std::size_t present = std::min(values.size(), count);
    if (present > 0) {
        std::memcpy(bytes.data() + offset, values.data(), present * sizeof(T));
    }
    for (std::size_t i = present; i < count; ++i) {
        std::memcpy(bytes.data() + offset + i * sizeof(T), &fallback, sizeof(T));
    }
}

}  // namespace

// A copy of the right version is returned at once. A new mesh may be queued instead, which gives
// null, while a changed one is replaced on the spot. Pointers to the old copy are dead after that.
const GpuMesh* GlRenderer::mesh(std::uint64_t key, std::uint64_t version, const Mesh& mesh) {
    auto found = meshes_.find(key);
    if (found != meshes_.end() && found->second.first == version) {
        return found->second.second.get();
    }
    // Only new objects wait: a changed one is redone at once, so nothing is ever left
    // pointing at a copy about to be replaced.
    if (found == meshes_.end() && request(Request{false, key})) {
        return nullptr;
    }
    return upload_mesh(key, version, mesh);
}

// Only looks: it queues nothing, and a copy of another version counts as absent.
const GpuMesh* GlRenderer::find_mesh(std::uint64_t key, std::uint64_t version) const {
    auto found = meshes_.find(key);
    return found != meshes_.end() && found->second.first == version ? found->second.second.get() : nullptr;
}

// Builds the GPU copy and puts it in place of any older one. The time from start to end is charged
// to the frame's upload budget, also when the upload did not come from the queue.
const GpuMesh* GlRenderer::upload_mesh(std::uint64_t key, std::uint64_t version, const Mesh& mesh) {
    const std::uint64_t start = now_ns();
    forget_mesh(key);
    ++stats_.uploads;
    uploaded_meshes_.push_back(key);

    auto gpu = std::make_unique<GpuMesh>();
    std::size_t count = mesh.positions.size();
    gpu->aabb = mesh.compute_aabb();
    // Skinning needs both arrays. A mesh with only one of them is uploaded and drawn as a rigid
    // one.
    gpu->has_joints = !mesh.joint_indices.empty() && !mesh.joint_weights.empty();
    gpu->has_colors = !mesh.colors.empty();

    std::vector<std::uint8_t> bytes;
    // The attributes lie one after another in a single buffer, each with a value per vertex. For 4
    // vertices with everything present, positions start at 0, normals at 48, uvs at 96, colors at
    // 128, joint indices at 192 and weights at 224.
    append_attribute(bytes, mesh.positions, count, glm::vec3(0.0f));
    std::size_t normal_offset = bytes.size();
    append_attribute(bytes, mesh.normals, count, glm::vec3(0.0f, 1.0f, 0.0f));
    std::size_t uv_offset = bytes.size();
    append_attribute(bytes, mesh.uvs, count, glm::vec2(0.0f));
    std::size_t color_offset = bytes.size();
    if (gpu->has_colors) {
        append_attribute(bytes, mesh.colors, count, glm::vec4(1.0f));
    }
    std::size_t joint_offset = bytes.size();
    std::size_t weight_offset = bytes.size();
    if (gpu->has_joints) {
        append_attribute(bytes, mesh.joint_indices, count, std::array<std::uint16_t, 4>{0, 0, 0, 0});
        weight_offset = bytes.size();
        append_attribute(bytes, mesh.joint_weights, count, glm::vec4(0.0f));
    }

    glGenVertexArrays(1, &gpu->vertex_array);
    glBindVertexArray(gpu->vertex_array);
    glGenBuffers(1, &gpu->vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, gpu->vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
    auto float_attribute = [](GLuint location, GLint size, std::size_t offset) {
        glEnableVertexAttribArray(location);
        // Stride 0 means tightly packed, which fits the block layout. The pointer argument is a
        // byte offset into the buffer bound at this moment.
        glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
    };
    float_attribute(0, 3, 0);
    float_attribute(1, 3, normal_offset);
    float_attribute(2, 2, uv_offset);
    if (gpu->has_colors) {
        float_attribute(3, 4, color_offset);
    }
    if (gpu->has_joints) {
        glEnableVertexAttribArray(4);
        glVertexAttribIPointer(4, 4, GL_UNSIGNED_SHORT, 0, reinterpret_cast<const void*>(joint_offset));
        float_attribute(5, 4, weight_offset);
    }

    if (!mesh.indices.empty()) {
        // Only whole triangles whose three vertices exist.
        std::vector<std::uint32_t> indices;
        indices.reserve(mesh.indices.size() / 3 * 3);
        // Leftover indices at the end are ignored: with 8 indices the loop takes the triangles at
        // 0 and 3 and stops.
        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
            // An index past the last vertex would read outside the vertex buffer, so its whole
            // triangle is dropped and the others stay intact.
            if (a < count && b < count && c < count) {
                indices.insert(indices.end(), {a, b, c});
            }
        }
        glGenBuffers(1, &gpu->index_buffer);
        // The vertex array records this binding, so it has to happen while that array is bound.
        // draw_items later binds only the vertex array.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu->index_buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                     indices.data(), GL_STATIC_DRAW);
        // Set even if no triangle was kept. The count is then 0 and draw_view skips the mesh.
        gpu->indexed = true;
        gpu->count = static_cast<std::int32_t>(indices.size());
    } else {
        // Without indices the vertices are taken three at a time: 10 vertices draw 9.
        gpu->count = static_cast<std::int32_t>(count / 3 * 3);
    }
    // Keeps a later index buffer binding from being recorded in this mesh's vertex array.
    glBindVertexArray(0);

    GpuMesh* result = gpu.get();
    meshes_[key] = {version, std::move(gpu)};
    upload_ns_ += now_ns() - start;
    return result;
}

// Deletes the GPU copy and its entry; an unknown key is ignored, which lets upload_mesh call it
// for new meshes too. Pointers to the copy must not be used afterwards.
void GlRenderer::forget_mesh(std::uint64_t key) {
    auto found = meshes_.find(key);
    if (found == meshes_.end()) {
        return;
    }
    GpuMesh& gpu = *found->second.second;
    glDeleteVertexArrays(1, &gpu.vertex_array);
    glDeleteBuffers(1, &gpu.vertex_buffer);
    if (gpu.index_buffer)
        glDeleteBuffers(1, &gpu.index_buffer);
    meshes_.erase(found);
}

// ----------------------------------------------------------------- images

namespace {

// Wraps an existing color texture in a framebuffer with its own depth buffer. Depth is stored as
// floats, which reversed depth relies on for its precision. An incomplete framebuffer is reported
// but still returned, and framebuffer 0 is bound at the end.
GpuTarget make_target(GLuint color, std::uint32_t width, std::uint32_t height) {
    GpuTarget target;
    target.color = color;
    target.width = width;
    target.height = height;
    glGenRenderbuffers(1, &target.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        print_line(fmt::format("[render] incomplete framebuffer {}x{}", width, height));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return target;
}

}  // namespace

const GpuImage* GlRenderer::image(std::uint64_t key, std::uint64_t version, const Image& image) {
    auto found = images_.find(key);
    if (found != images_.end() && found->second.first == version) {
        return found->second.second.get();
    }
    // As with meshes, only a new image can be queued. Render targets are left out of that and get
    // their texture and framebuffer at once.
    if (found == images_.end() && !image.render_target && request(Request{true, key})) {
        return nullptr;
    }
    return upload_image(key, version, image);
}

// Replaces the GPU copy with as many mip levels as the data really holds. Unusable sizes or data
// end in a 1x1 white texture, so the result is never null.
const GpuImage* GlRenderer::upload_image(std::uint64_t key, std::uint64_t version, const Image& image) {
    const std::uint64_t start = now_ns();
    forget_image(key);
    ++stats_.uploads;
    uploaded_images_.push_back(key);

    auto gpu = std::make_unique<GpuImage>();
    // With the sRGB format the GPU converts colors to linear when sampling; other images are read
    // as plain values.
    GLenum internal = image.format == ImageFormat::Rgba8UnormSrgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    bool sized = image.width > 0 && image.height > 0 && image.width <= MAX_IMAGE_SIDE &&
                 image.height <= MAX_IMAGE_SIDE;
    glGenTextures(1, &gpu->texture);
    glBindTexture(GL_TEXTURE_2D, gpu->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The levels that are whole (a render target's first level has no pixels yet).
    std::uint32_t levels = 0;
    if (sized) {
        // A count of 0 is treated as one level. The cap of 32 keeps the shifts by level below at
        // 31 or less, as shifting a 32-bit size by 32 is undefined.
        std::uint32_t wanted = std::min<std::uint32_t>(std::max<std::uint32_t>(image.mip_level_count, 1), 32);
        // Stops at the first level not fully contained in the data. A 4x4 image with three levels
        // stored back to back needs 64 + 16 + 4 = 84 bytes; with only 80 it gets two levels.
        while (levels < wanted &&
               (image.level_offset(levels) + Image::level_size(image.width, image.height, levels) <=
                    image.data.size() ||
                (image.render_target && levels == 0))) {
            ++levels;
        }
    }
    // The level range goes first: the driver sizes the texture's storage by it, and
    // without it makes room for a whole mip chain even for a single level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                    static_cast<GLint>(std::max<std::uint32_t>(levels, 1) - 1));
    for (std::uint32_t level = 0; level < levels; ++level) {
        std::size_t offset = image.level_offset(level);
        // Null reserves the level without filling it, as for a render target that has no pixels
        // yet.
        const void* pixels = offset < image.data.size() ? image.data.data() + offset : nullptr;
        // Each level halves the size but never goes below 1: a 4x1 image has levels of 4x1, 2x1
        // and 1x1.
        GLsizei w = static_cast<GLsizei>(std::max<std::uint32_t>(image.width >> level, 1));
        GLsizei h = static_cast<GLsizei>(std::max<std::uint32_t>(image.height >> level, 1));
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(internal), w, h, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
    }
    if (levels == 0) {
        // Unusable pixel data: a white texel, so the material still draws.
        const std::uint8_t white[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     white);
        levels = 1;
        gpu->width = gpu->height = 1;
    } else {
        gpu->width = image.width;
        gpu->height = image.height;
    }

    // Goes by the levels really uploaded, not by the count the image claims, so a mipmap filter is
    // only chosen when there are mipmaps.
    gpu->sampler = sampler(image.sampler, levels > 1);
    // The framebuffer draws into the same texture that materials sample. An image of unusable size
    // holds the white texel instead and gets no target.
    if (image.render_target && sized) {
        gpu->target = make_target(gpu->texture, image.width, image.height);
    }

    GpuImage* result = gpu.get();
    images_[key] = {version, std::move(gpu)};
    upload_ns_ += now_ns() - start;
    return result;
}

GLuint GlRenderer::sampler(const SamplerDescriptor& s, bool mipmapped) {
    // Images with equal settings share one sampler object, so drawing them
    // one after another changes no sampler state.
    std::array<std::uint32_t, 9> key = {static_cast<std::uint32_t>(s.address_mode_u),
                                        static_cast<std::uint32_t>(s.address_mode_v),
                                        static_cast<std::uint32_t>(s.address_mode_w),
                                        static_cast<std::uint32_t>(s.mag_filter),
                                        static_cast<std::uint32_t>(min_filter(s, mipmapped)),
                                        std::bit_cast<std::uint32_t>(s.lod_min_clamp),
                                        std::bit_cast<std::uint32_t>(s.lod_max_clamp),
                                        s.anisotropy_clamp,
                                        0};
    // Floats go into the key as their bits, so only identical values share a sampler. The filter
    // entry already includes whether there are mipmaps.
    auto found = samplers_.find(key);
    if (found != samplers_.end()) {
        return found->second;
    }
    GLuint id = 0;
    glGenSamplers(1, &id);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, static_cast<GLint>(address_mode(s.address_mode_u)));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, static_cast<GLint>(address_mode(s.address_mode_v)));
    glSamplerParameteri(id, GL_TEXTURE_WRAP_R, static_cast<GLint>(address_mode(s.address_mode_w)));
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER,
                        s.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter(s, mipmapped)));
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, s.lod_min_clamp);
    glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, s.lod_max_clamp);
    // Asks for no more than the driver offers: 16 wanted with a limit of 8 gives 8. On llvmpipe
    // the limit was set to 1, so this is skipped.
    if (max_anisotropy_ > 1.0f && s.anisotropy_clamp > 1) {
        glSamplerParameterf(id, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            std::min(static_cast<float>(s.anisotropy_clamp), max_anisotropy_));
    }
    samplers_.emplace(key, id);
    return id;
}

void GlRenderer::forget_image(std::uint64_t key) {
    auto found = images_.find(key);
    if (found == images_.end()) {
        return;
    }
    GpuImage& gpu = *found->second.second;
    // The target's color attachment is the image's own texture, so it is deleted once, below, and
    // not here.
    if (gpu.target) {
        glDeleteFramebuffers(1, &gpu.target->framebuffer);
        glDeleteRenderbuffers(1, &gpu.target->depth);
    }
    glDeleteTextures(1, &gpu.texture);  // samplers are shared and kept
    images_.erase(found);
}

// Returns the target of this key, rebuilt when the size differs. A rebuild deletes the old texture
// and framebuffer with their contents, and references to the old target must not be kept across
// it.
const GpuTarget& GlRenderer::target(std::uint64_t key, std::uint32_t width, std::uint32_t height) {
    // Clamped before the comparison, so repeated requests for 0x0, as from a minimized window,
    // find the 1x1 target instead of rebuilding it.
    width = std::clamp<std::uint32_t>(width, 1, MAX_IMAGE_SIDE);
    height = std::clamp<std::uint32_t>(height, 1, MAX_IMAGE_SIDE);
    auto found = targets_.find(key);
    if (found != targets_.end()) {
        if (found->second.width == width && found->second.height == height) {
            return found->second;
        }
        glDeleteFramebuffers(1, &found->second.framebuffer);
        glDeleteTextures(1, &found->second.color);
        glDeleteRenderbuffers(1, &found->second.depth);
        targets_.erase(found);
    }
    GLuint color = 0;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    return targets_[key] = make_target(color, width, height);
}

// ----------------------------------------------------------------- drawing

void GlRenderer::draw_view(const ViewData& view, const GpuTarget& target, std::vector<DrawItem>& items) {
    // Draws one view in fixed steps: set and clear state, fill the View block, cull and sort the
    // items, upload the joint palettes, then an optional depth prepass and the main pass. Some
    // state is put back at the end for other users of the context.
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height));
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Whatever else drew in this context (the UI) may have left these.
    glDisable(GL_SCISSOR_TEST);
    // The masks apply to glClear too, so color writes here and depth writes below must be on
    // before clearing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    // Reversed depth (near 1, far 0) in a float buffer where clip control
    // allows it: far better precision at a distance than a fixed-point one.
    if (reverse_z_) {
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        // Equality has to pass, here and in the other branch: after a prepass the main pass meets
        // exactly the depths that were already written.
        glDepthFunc(GL_GEQUAL);
        glClearDepth(0.0);
    } else {
        glDepthFunc(GL_LEQUAL);
        glClearDepth(1.0);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glFrontFace(GL_CCW);
    // Without a clear color the target keeps its picture and the view is drawn over it. Depth is
    // cleared either way, so older content cannot hide the new items.
    if (view.clear_color) {
        glClearColor(view.clear_color->r, view.clear_color->g, view.clear_color->b, view.clear_color->a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }

    glm::mat4 view_proj = view.projection * view.view;
    ViewBlock block{};
    // Clip z from [-w, w] (near to far) to [w, 0] for the reversed depth range.
    const glm::mat4 reverse_depth(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0.5f, 1);
    // Near and far swap places: with w = 10, z = -10 becomes 10 (depth 1) and z = 10 becomes 0.
    // Culling below uses the plain view_proj, since frustum_planes expects z from -w to w.
    block.view_proj = reverse_z_ ? reverse_depth * view_proj : view_proj;
    block.camera_position = glm::vec4(view.camera_position, 1.0f);
    block.ambient_light = glm::vec4(view.ambient, 0.0f);
    if (view.fog) {
        block.fog_color = view.fog->color;
        block.fog_directional_color = view.fog->directional_light_color;
        block.fog_params =
            glm::vec4(view.fog->start, view.fog->end, view.fog->directional_light_exponent, 1.0f);
    }
    block.exposure_params = glm::vec4(view.exposure, view.tonemapping ? 1.0f : 0.0f, 0.0f, 0.0f);
    int light_count = 0;
    // Only the first four lights in the view's order fit the block; further ones have no effect.
    for (const DirectionalLightData& light : view.lights) {
        if (light_count == MAX_DIRECTIONAL_LIGHTS)
            break;
        block.light_directions[light_count] = glm::vec4(light.direction_to_light, 0.0f);
        block.light_colors[light_count] = glm::vec4(light.color, 0.0f);
        ++light_count;
    }
    block.light_count = glm::ivec4(light_count, 0, 0, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, view_buffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(block), &block);
    glBindBufferBase(GL_UNIFORM_BUFFER, VIEW_BLOCK_BINDING, view_buffer_);

    // Cull, then split into opaque (front to back) and transparent (back to front).
    auto planes = frustum_planes(view_proj);
    std::vector<std::pair<float, std::size_t>> opaque;
    std::vector<std::pair<float, std::size_t>> transparent;
    std::size_t joint_floats = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DrawItem& item = items[i];
        // Later steps use mesh and material without checking, so incomplete and empty items must
        // be left out here.
        if (!item.mesh || !item.material || item.mesh->count == 0) {
            continue;
        }
        bool skinned = item.joints && item.mesh->has_joints && !item.joints->empty();
        // A skinned mesh is not culled: its box describes the undeformed mesh, not where the
        // joints have moved it. A mesh without a box is kept as well.
        if (!skinned && item.mesh->aabb && !box_visible(planes, *item.mesh->aabb, item.model)) {
            ++stats_.culled;
            continue;
        }
        if (skinned) {
            joint_floats += item.joints->size() * 16;
        }
        glm::vec3 center =
            item.mesh->aabb ? (item.mesh->aabb->min + item.mesh->aabb->max) * 0.5f : glm::vec3(0.0f);
        // A skinned item is placed by its joints and not by item.model, so the first joint stands
        // for its position when sorting.
        glm::mat4 placement = skinned ? (*item.joints)[0] : item.model;
        glm::vec3 world = glm::vec3(placement * glm::vec4(center, 1.0f));
        // The camera looks along negative z, so the sign is turned to make distances ahead
        // positive: a view z of -5 gives depth 5.
        float depth = -(view.view * glm::vec4(world, 1.0f)).z;
        bool transparent_item = is_transparent(item.material->params.alpha_mode);
        if (!transparent_item && !skinned && item.mesh->aabb &&
            contains(*item.mesh->aabb, item.model, view.camera_position)) {
            // Meshes around the camera (a sky dome) cover everything: shade them last.
            depth = std::numeric_limits<float>::max();
        }
        (transparent_item ? transparent : opaque).emplace_back(depth, i);
    }
    // A stable sort keeps items of equal depth in the order they came, so overlapping transparent
    // ones do not swap from frame to frame while that order stays the same.
    std::stable_sort(opaque.begin(), opaque.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](auto& a, auto& b) { return a.first > b.first; });

    // One joint palette buffer for the whole view; each skinned draw gets its offset.
    std::vector<DrawItem> ordered;
    ordered.reserve(opaque.size() + transparent.size());
    for (auto& [depth, index] : opaque)
        ordered.push_back(items[index]);
    // Everything before this index is opaque, which is the range the prepass covers.
    std::size_t opaque_count = ordered.size();
    for (auto& [depth, index] : transparent)
        ordered.push_back(items[index]);
    if (joint_floats > 0) {
        std::vector<glm::mat4> palette;
        palette.reserve(joint_floats / 16);
        for (const DrawItem& item : ordered) {
            // Must walk the items in the order and by the rule draw_items uses for its offsets.
            // Palettes of 20 and 30 matrices put the second item at offset 20. An empty palette
            // adds nothing on either side.
            if (item.joints && item.mesh->has_joints) {
                palette.insert(palette.end(), item.joints->begin(), item.joints->end());
            }
        }
        glBindBuffer(GL_TEXTURE_BUFFER, joint_buffer_);
        glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(palette.size() * sizeof(glm::mat4)),
                     palette.data(), GL_STREAM_DRAW);
        glActiveTexture(GL_TEXTURE0 + JOINT_UNIT);
        glBindTexture(GL_TEXTURE_BUFFER, joint_texture_);
        // Each matrix takes four RGBA texels, one per column. Unit 1 belongs to this texture;
        // draw_items binds its images on other units, so it stays bound for both passes.
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, joint_buffer_);
    }

    for (auto& [key, program] : programs_) {
        program->last_material = nullptr;
    }
    // One entry per ordered item: 0 undecided, 1 put off, 2 drawn. Both passes share it, so an
    // item cannot leave its depth in the prepass and then be missing from the main pass, which
    // would cut a hole in what lies behind.
    std::vector<std::uint8_t> decided(ordered.size(), 0);
    if (view.depth_prepass && opaque_count > 0) {
        // The prepass writes depth alone. The main pass can then reject hidden surfaces before
        // their colors are written.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        draw_items(ordered, 0, opaque_count, true, decided);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (auto& [key, program] : programs_) {
            program->last_material = nullptr;
        }
    }
    // Starts at 0 again, opaque items included, which keeps the joint offsets and the entries of
    // decided in step with the first pass.
    draw_items(ordered, 0, ordered.size(), false, decided);

    glBindVertexArray(0);
    // A transparent item drawn last leaves depth writes off, which would also stop a later depth
    // clear.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (reverse_z_) {
        glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);  // the GL default, for other drawing
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The caller's list now holds the items in drawing order, without the culled and incomplete
    // ones. Items put off for the budget are still in it.
    items = std::move(ordered);
}

// Identifies a mesh and material pair by their addresses, with the pass in the lowest bit: even
// keys are the main pass, odd ones the prepass.
std::uint64_t GlRenderer::draw_key(const DrawItem& item, bool prepass) {
    std::uint64_t key = std::hash<const void*>{}(item.mesh);
    key ^= std::hash<const void*>{}(item.material) + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    return key * 2 + (prepass ? 1 : 0);
}

bool GlRenderer::draw_goes(const DrawItem& item, std::size_t index, bool prepass,
                           std::vector<std::uint8_t>& decided) {
    if (decided[index] == 0) {
        // In the prepass an item counts as new if either pass has yet to draw it, so the decision
        // taken there already covers the main pass.
        bool first =
            !drawn_.contains(draw_key(item, prepass)) || (prepass && !drawn_.contains(draw_key(item, false)));
        // Put off only if it is new, its material has not been shown before and the budget is used
        // up. A shown material that changes is drawn regardless, so it does not blink out.
        if (first && !item.shown && first_draws_spent()) {
            ++stats_.deferred;
            decided[index] = 1;
        } else {
            decided[index] = 2;
        }
    }
    return decided[index] == 2;
}

void GlRenderer::draw_items(const std::vector<DrawItem>& items, std::size_t begin, std::size_t end,
                            bool prepass, std::vector<std::uint8_t>& decided) {
    Program* current = nullptr;
    Program* next = nullptr;
    const std::string* current_fragment = nullptr;
    ProgramVariant current_variant;
    // -1 matches no real state, so the first item sets culling and blending whatever was active
    // before.
    int cull_state = -1;  // 0 none, 1 front, 2 back
    int blend_state = -1;
    // Counts matrices from the start of the palette buffer, so a pass has to begin with the first
    // ordered item for the offsets to fit.
    GLint joint_offset = 0;
    // Texture and sampler per unit, to skip binding what is already bound.
    std::array<std::pair<GLuint, GLuint>, MAX_TEXTURE_UNITS> bound{};
    auto bind = [&](GLint unit, const GpuImage* image) {
        // Without an image the sampler is 0, which makes the white texture's own parameters apply.
        // A texture name is never 0, so each unit's first binding in a pass always goes through.
        std::pair<GLuint, GLuint> want =
            image ? std::pair{image->texture, image->sampler} : std::pair{white_texture_, 0u};
        if (bound[static_cast<std::size_t>(unit)] != want) {
            bound[static_cast<std::size_t>(unit)] = want;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, want.first);
            glBindSampler(static_cast<GLuint>(unit), want.second);
        }
    };
    for (std::size_t i = begin; i < end; ++i) {
        const DrawItem& item = items[i];
        const DrawMaterial& material = *item.material;
        bool skinned = item.joints && item.mesh->has_joints && !item.joints->empty();
        GLint this_offset = joint_offset;
        // Advanced before the item can be skipped: its matrices are in the buffer even when it is
        // put off, and the items after it would otherwise use the wrong joints.
        if (skinned) {
            joint_offset += static_cast<GLint>(item.joints->size());
        }
        if (!draw_goes(item, i, prepass, decided)) {
            continue;
        }
        // An item's first draw is loading work: a program may be built for it, and the
        // driver may build its shaders for a new state and grow the memory it sorts a
        // frame's triangles into, all at the draw.
        const bool first = drawn_.insert(draw_key(item, prepass)).second;
        // Charges the time in its destructor, so it is counted on every way out of this iteration,
        // also when there is no program. Repeated draws do not read the clock.
        struct Charge {
            GlRenderer& self;
            bool first;
            std::uint64_t start;
            ~Charge() {
                if (first) {
                    const std::uint64_t took = self.now_ns() - start;
                    self.upload_ns_ += took;
                    self.first_draw_ns_ += took;
                    ++self.first_draws_;
                }
            }
        } charge{*this, first, first ? now_ns() : 0};
        // Consecutive draws mostly share a shader: skip the lookup then.
        const std::string& fragment = prepass ? material.prepass_fragment_shader : material.fragment_shader;
        ProgramVariant variant{.prepass = prepass, .skinned = skinned, .colored = item.mesh->has_colors};
        // Compares the names themselves, so two materials with the same shader share the lookup. A
        // null result is kept too, and the following items with the same shader are skipped
        // without asking again.
        if (!current_fragment || *current_fragment != fragment || current_variant != variant) {
            next = program(fragment, variant);
            current_fragment = &fragment;
            current_variant = variant;
        }
        Program* p = next;
        if (!p) {
            continue;
        }
        if (p != current) {
            glUseProgram(p->id);
            current = p;
        }
        int cull = material.params.cull_mode ? (*material.params.cull_mode == Face::Front ? 1 : 2) : 0;
        if (cull != cull_state) {
            if (cull == 0) {
                glDisable(GL_CULL_FACE);
            } else {
                glEnable(GL_CULL_FACE);
                glCullFace(cull == 1 ? GL_FRONT : GL_BACK);
            }
            cull_state = cull;
        }
        int blend = static_cast<int>(material.params.alpha_mode);
        if (blend != blend_state) {
            switch (material.params.alpha_mode) {
                case AlphaMode::Opaque:
                case AlphaMode::Mask:
                    glDisable(GL_BLEND);
                    glDepthMask(GL_TRUE);
                    break;
                case AlphaMode::Blend:
                    glEnable(GL_BLEND);
                    // Weighs by source alpha: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
                    // The alpha channel uses factor one for the source, so an opaque target stays
                    // at 0.25 + 0.75 = 1.
                    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    // Transparent surfaces are hidden by opaque ones but write no depth, so they
                    // do not block transparent items drawn after them.
                    glDepthMask(GL_FALSE);
                    break;
                case AlphaMode::Add:
                    glEnable(GL_BLEND);
                    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    glDepthMask(GL_FALSE);
                    break;
                case AlphaMode::Multiply:
                    glEnable(GL_BLEND);
                    // Gives target * source + target * (1 - source alpha). A target of 0.5 with
                    // source 0.4 and alpha 1 becomes 0.2. The target's alpha is left unchanged.
                    glBlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
                    glDepthMask(GL_FALSE);
                    break;
            }
            blend_state = blend;
        }
        // Uniform values belong to the program, so the check is made per program: returning to one
        // that still holds this material sends nothing.
        if (p->last_material != &material) {
            p->last_material = &material;
            const MaterialParams& m = material.params;
            glUniform4fv(p->base_color, 1, glm::value_ptr(m.base_color));
            glUniform1f(p->roughness, m.perceptual_roughness);
            glUniform1f(p->metallic, m.metallic);
            glUniform1f(p->reflectance, m.reflectance);
            glUniform1f(p->alpha_cutoff, m.alpha_cutoff);
            glUniform1i(p->flags, material_flags(material));
        }
        bind(BASE_COLOR_UNIT, material.base_color_texture);
        for (const TextureBinding& binding : material.textures) {
            GLint unit = p->unit_for(binding);
            // Negative when this program has no such sampler, which is common in a prepass variant
            // that reads fewer textures.
            if (unit >= 0) {
                bind(unit, binding.image);
            }
        }
        // The joint matrices already place the vertices in the world, so a skinned draw sends no
        // model or normal matrix.
        if (skinned) {
            glUniform1i(p->joint_offset, this_offset);
            glUniform1i(p->joint_count, static_cast<GLint>(item.joints->size()));
        } else {
            glUniformMatrix4fv(p->model, 1, GL_FALSE, glm::value_ptr(item.model));
            // The inverse transpose keeps normals perpendicular under uneven scaling: a scale of
            // (2, 1, 1) turns into (0.5, 1, 1) for them.
            glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(item.model)));
            glUniformMatrix3fv(p->normal_matrix, 1, GL_FALSE, glm::value_ptr(normal_matrix));
        }
        glBindVertexArray(item.mesh->vertex_array);
        if (item.mesh->indexed) {
            glDrawElements(GL_TRIANGLES, item.mesh->count, GL_UNSIGNED_INT, nullptr);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, item.mesh->count);
        }
        // Counted in the main pass only, so an item that is also in the prepass counts once.
        if (!prepass) {
            ++stats_.drawn;
        }
    }
}

// ----------------------------------------------------------------- read-back

std::vector<std::uint8_t> GlRenderer::read_pixels(const GpuTarget& target) const {
    std::size_t row = static_cast<std::size_t>(target.width) * 4;
    std::vector<std::uint8_t> pixels(row * target.height);
    // Reading into memory waits until the drawing to this target has finished, so the call can
    // stall the thread.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height), GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // OpenGL's rows run bottom to top; images run top to bottom.
    std::vector<std::uint8_t> swap(row);
    // Swaps rows from the outside in. With a height of 5 it exchanges 0 with 4 and 1 with 3, and
    // the middle row stays.
    for (std::uint32_t y = 0; y < target.height / 2; ++y) {
        std::uint8_t* top = pixels.data() + y * row;
        std::uint8_t* bottom = pixels.data() + (target.height - 1 - y) * row;
        std::memcpy(swap.data(), top, row);
        std::memcpy(top, bottom, row);
        std::memcpy(bottom, swap.data(), row);
    }
    return pixels;
}

void GlRenderer::present(const GpuTarget& target, std::uint32_t window_width, std::uint32_t window_height) {
    // Copies the target to the window's framebuffer, stretched with linear filtering when the
    // sizes differ. Buffer swapping is not done here.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);  // copy the encoded bytes as they are
    // Scissoring would clip the blit to a rectangle left over from other drawing.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, static_cast<GLint>(target.width), static_cast<GLint>(target.height), 0, 0,
                      static_cast<GLint>(window_width), static_cast<GLint>(window_height),
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace engine::render
