// The OpenGL side of the renderer, free of the entity world: uploads meshes
// and images once (by a caller-chosen key and version), builds the shader
// programs, and draws one camera's view into a framebuffer: frustum culling,
// opaque draws front to back, transparent ones back to front without depth
// writes. The render plugin feeds it from the world every frame.
//
// Needs a current 3.3 core context on the calling thread for every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets/image.hpp"
#include "engine/app/clock.hpp"
#include "engine/render/alpha_mode.hpp"
#include "engine/render/frame_stats.hpp"
#include "engine/render/mesh.hpp"

#include "render/shader_library.hpp"

namespace engine::render {

// Standard-material values in the form the shaders take them.
struct MaterialParams {
    glm::vec4 base_color{1.0f};  // linear RGBA
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    float alpha_cutoff = 0.5f;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    bool double_sided = false;
    std::optional<Face> cull_mode = Face::Back;
    bool unlit = false;
    bool fog_enabled = true;
};

struct GpuMesh;
struct GpuImage;

// An extension texture: the sampler uniform's name in the fragment shader and the image.
struct TextureBinding {
    std::string uniform;
    const GpuImage* image = nullptr;
    // GlRenderer::sampler_slot(uniform), so draws find the texture unit without
    // hashing the name; 0 looks it up by name.
    std::uint32_t slot = 0;
};

struct DrawMaterial {
    MaterialParams params;
    const GpuImage* base_color_texture = nullptr;
    std::vector<TextureBinding> textures;
    std::string fragment_shader = "engine/pbr.frag";
    std::string prepass_fragment_shader = "engine/pbr.frag";
};

struct DrawItem {
    const GpuMesh* mesh = nullptr;
    const DrawMaterial* material = nullptr;
    glm::mat4 model{1.0f};
    // Skinning palette (joint world matrix x inverse bind matrix per joint);
    // when set, it replaces `model`.
    const std::vector<glm::mat4>* joints = nullptr;
    // Its material was drawn before: a first draw of it (the material changed, or a new
    // mesh takes it) is never held back from a frame.
    bool shown = false;
};

struct DirectionalLightData {
    glm::vec3 direction_to_light{0.0f, 1.0f, 0.0f};
    glm::vec3 color{1.0f};  // linear colour x illuminance (lux)
};

struct FogData {
    glm::vec4 color{0.0f};  // linear RGBA
    glm::vec4 directional_light_color{0.0f};  // linear RGBA
    float directional_light_exponent = 8.0f;
    float start = 0.0f;  // linear falloff, world units from the camera
    float end = 100.0f;
};

struct ViewData {
    glm::mat4 view{1.0f};  // world to view
    glm::mat4 projection{1.0f};  // view to clip
    glm::vec3 camera_position{0.0f};
    std::optional<glm::vec4> clear_color;  // linear RGBA; none keeps what is there
    glm::vec3 ambient{0.0f};  // linear colour x brightness
    std::vector<DirectionalLightData> lights;
    std::optional<FogData> fog;
    float exposure = 1.0f;  // multiplier on light, from ev100
    bool tonemapping = false;
    bool depth_prepass = false;
};

// A framebuffer the renderer draws into: an sRGB colour texture with depth.
struct GpuTarget {
    unsigned framebuffer = 0;
    unsigned color = 0;  // texture
    unsigned depth = 0;  // renderbuffer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct GpuImage {
    unsigned texture = 0;
    unsigned sampler = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<GpuTarget> target;  // for images that cameras render into
};

struct GpuMesh {
    unsigned vertex_array = 0;
    unsigned vertex_buffer = 0;
    unsigned index_buffer = 0;
    std::int32_t count = 0;  // indices, or vertices when not indexed
    bool indexed = false;
    bool has_joints = false;
    bool has_colors = false;  // without, the shaders take white and no colour attribute is stored
    std::optional<Aabb> aabb;
};

class GlRenderer {
public:
    explicit GlRenderer(const ShaderLibrary* shaders);
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // The uploaded mesh for `key`, uploading it when its version changed. A new mesh is
    // asked for and null until a later frame (see upload_requests) when the frame has a
    // loading time (begin_frame); without one, or under an AtOnce, it is uploaded at once.
    const GpuMesh* mesh(std::uint64_t key, std::uint64_t version, const Mesh& mesh);
    // The same for images; render-target images get their framebuffer here and
    // never wait.
    const GpuImage* image(std::uint64_t key, std::uint64_t version, const Image& image);

    // While one lives (and `on`), new meshes and images are uploaded at once rather than
    // asked for: for what is already on screen, which must not drop out of a frame.
    class AtOnce {
    public:
        AtOnce(GlRenderer& renderer, bool on) : renderer_(renderer), was_(renderer.at_once_) {
            renderer_.at_once_ = was_ || on;
        }
        ~AtOnce() { renderer_.at_once_ = was_; }
        AtOnce(const AtOnce&) = delete;
        AtOnce& operator=(const AtOnce&) = delete;

    private:
        GlRenderer& renderer_;
        bool was_;
    };

    // The uploaded mesh for `key` at `version`, or null; asks for nothing.
    const GpuMesh* find_mesh(std::uint64_t key, std::uint64_t version) const;

    // A new mesh or image asked for this frame.
    struct Request {
        bool image = false;
        std::uint64_t key = 0;
    };
    // Whether the requests so far would already take this frame's loading time, judged
    // by what uploads have taken: new things asked for now would wait anyway.
    bool requests_full() const;
    // Ends the frame's drawing (its commands go to the driver, which may rasterize them
    // while this thread goes on) and uploads the frame's requests in the order asked,
    // through `upload` (which calls upload_mesh or upload_image with the asset), as long
    // as the frame's loading time lasts; the first always goes. All count as deferred
    // (none was drawn this frame); the owners of the rest ask again.
    void upload_requests(const std::function<void(const Request&)>& upload);
    // Upload now, timed as the frame's loading work.
    const GpuMesh* upload_mesh(std::uint64_t key, std::uint64_t version, const Mesh& mesh);
    const GpuImage* upload_image(std::uint64_t key, std::uint64_t version, const Image& image);

    // Starts a frame's loading work: items are drawn for the first time (the driver
    // builds its shaders for each new state at the draw, on a software rasterizer
    // milliseconds each, and grows the memory it sorts the frame's triangles into), then
    // the new meshes and images the frame asked for are uploaded, while the time spent on
    // them this frame, read on `clock`, is below `budget_ns`; the first of each always
    // goes. Without a call, or without a clock, no limit.
    void begin_frame(std::uint64_t budget_ns, Clock* clock);
    // Time spent on loading work since begin_frame, and the part of it first draws took.
    std::uint64_t upload_ns() const { return upload_ns_; }
    std::uint64_t first_draw_ns() const { return first_draw_ns_; }
    // Counts something new (a material whose images would be uploaded) as left for a
    // later frame, in the frame's figures.
    void count_deferred() { ++stats_.deferred; }
    // Whether anything new was asked for since begin_frame (a material only waits for
    // what it asked for).
    bool asked() const { return asked_; }
    // Keys of the meshes and images uploaded since begin_frame.
    const std::vector<std::uint64_t>& uploaded_meshes() const { return uploaded_meshes_; }
    const std::vector<std::uint64_t>& uploaded_images() const { return uploaded_images_; }
    void forget_mesh(std::uint64_t key);
    void forget_image(std::uint64_t key);

    // A colour-and-depth framebuffer of the given size under `key` (windows).
    const GpuTarget& target(std::uint64_t key, std::uint32_t width, std::uint32_t height);

    // Draws `items` as seen by `view` into `target`. Items are reordered. An item drawn
    // for the first time is loading work (see begin_frame): once the frame's loading time
    // is spent it waits for a later frame, counted as deferred, in both passes alike.
    void draw_view(const ViewData& view, const GpuTarget& target, std::vector<DrawItem>& items);

    // The target's pixels as RGBA8, top row first.
    std::vector<std::uint8_t> read_pixels(const GpuTarget& target) const;

    // Copies a target to the current default framebuffer (the window), scaled.
    void present(const GpuTarget& target, std::uint32_t window_width, std::uint32_t window_height);

    // The framebuffer made for `key` by target(), if any.
    const GpuTarget* find_target(std::uint64_t key) const;

    // Ends a frame that no buffer swap ends (headless): hands its commands to the
    // driver and waits until the frame before it is drawn, so at most one frame is
    // in flight.
    void end_frame();

    // Drops every GL object without calling GL, for when the context is
    // already gone (its destruction freed them).
    void abandon();

    // A small number standing for a sampler uniform name, the same for every
    // program; never 0.
    std::uint32_t sampler_slot(const std::string& uniform);

    DrawStats take_stats();

private:
    struct Program;
    // What a draw needs of the shaders beyond its fragment shader; each is a define.
    struct ProgramVariant {
        bool prepass = false;
        bool skinned = false;
        bool colored = false;  // the mesh has vertex colours
        bool operator==(const ProgramVariant&) const = default;
    };
    Program* program(const std::string& fragment, ProgramVariant variant);
    // Whether this frame's loading time is used up for uploads.
    bool uploads_spent() const;
    // An item's mesh and material, in the depth prepass or not.
    static std::uint64_t draw_key(const DrawItem& item, bool prepass);
    // Whether this frame's loading time is used up for first draws; never before its
    // first piece of loading work.
    bool first_draws_spent() const;
    // Whether the draw at `index` goes this frame; an item drawn for the first time (not
    // `shown`) waits once the frame's loading time is spent. `decided` holds, per item of the view, 0
    // (not yet), 1 (waits) or 2 (goes): the depth prepass decides for both passes, so an
    // item never writes depth without its colour.
    bool draw_goes(const DrawItem& item, std::size_t index, bool prepass, std::vector<std::uint8_t>& decided);
    void draw_items(const std::vector<DrawItem>& items, std::size_t begin, std::size_t end, bool prepass,
                    std::vector<std::uint8_t>& decided);
    unsigned sampler(const SamplerDescriptor& descriptor, bool mipmapped);
    // Asks for a new mesh or image; false when the frame has no loading time (upload
    // it at once).
    bool request(Request request);
    std::uint64_t now_ns() const { return clock_ ? clock_->now_ns() : 0; }

    const ShaderLibrary* shaders_;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::unique_ptr<GpuMesh>>> meshes_;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::unique_ptr<GpuImage>>> images_;
    std::unordered_map<std::uint64_t, GpuTarget> targets_;
    std::unordered_map<std::string, std::unique_ptr<Program>> programs_;
    std::unordered_map<std::string, std::uint32_t> slots_;  // sampler uniform name to slot
    std::map<std::array<std::uint32_t, 9>, unsigned> samplers_;
    unsigned view_buffer_ = 0;
    unsigned joint_buffer_ = 0;
    unsigned joint_texture_ = 0;
    unsigned white_texture_ = 0;
    void* frame_fence_ = nullptr;  // GLsync of the last ended frame
    float max_anisotropy_ = 1.0f;
    bool reverse_z_ = false;
    DrawStats stats_;
    // This frame's uploads.
    std::uint64_t upload_budget_ns_ = std::numeric_limits<std::uint64_t>::max();
    Clock* clock_ = nullptr;
    std::uint64_t upload_ns_ = 0;
    std::vector<std::uint64_t> uploaded_meshes_;
    std::vector<std::uint64_t> uploaded_images_;
    std::uint32_t first_draws_ = 0;  // items drawn for the first time this frame
    std::uint64_t first_draw_ns_ = 0;  // the time they took
    bool asked_ = false;  // see asked()
    bool at_once_ = false;  // see AtOnce
    std::vector<Request> requests_;  // this frame's, in the order asked
    std::unordered_set<std::uint64_t> requested_;  // the same, as key * 2 + image
    double upload_piece_ns_ = 0.0;  // running mean of what an upload takes; 0: none yet
    std::unordered_set<std::uint64_t> drawn_;  // draw_key of every item drawn so far
};

// The light multiplier of an exposure value at ISO 100.
float exposure_from_ev100(float ev100);

}  // namespace engine::render
