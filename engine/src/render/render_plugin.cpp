// [SECTION] index: material preparation, extraction helpers, uploads, prepare,
// cameras and views, screenshots and presenting, plugin.
#include "engine/render/render_plugin.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/app/app.hpp"
#include "engine/assets/embedded.hpp"
#include "engine/core/load_budget.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/image_file.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/window/window.hpp"

#include "core/print_line.hpp"
#include "render/extract.hpp"
#include "render/render_state.hpp"
#include "window/native_window.hpp"

namespace engine {

// The pixel data stays empty because cameras fill the image on the GPU. The render_target flag is
// what makes resolve_target accept it; an image without the flag is refused as a camera target.
Image render_target_image(std::uint32_t width, std::uint32_t height, ImageFormat format) {
    Image image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.render_target = true;
    return image;
}

// The returned handler owns its copy of the path, so it can outlive the caller. A failed save is
// only printed, and the handler returns normally.
std::function<void(World&, Entity, const ScreenshotCaptured&)> save_to_disk(std::filesystem::path path) {
    return [path = std::move(path)](World&, Entity, const ScreenshotCaptured& captured) {
        auto saved =
            render::save_image_file(path, captured.image.width, captured.image.height, captured.image.data);
        if (!saved) {
            print_line(fmt::format("[render] screenshot not saved: {}", saved.error()));
        }
    };
}

namespace render {

RenderState::~RenderState() {
    if (renderer && windowed) {
        renderer->abandon();  // the window system's context may already be gone
    } else if (renderer && headless) {
        headless->make_current();  // another app's context may be current
    }
    // Reset here rather than left to member destruction, which comes after this body, so the
    // renderer goes while the context chosen above is still current.
    renderer.reset();
}

// ----------------------------------------------------------------- materials

bool prepare_material(const StandardMaterial& material, MaterialContext& context, DrawMaterial& out) {
    // The parameters are filled in before the texture is looked up, so a false result still leaves
    // them written. False means that the material names a texture for which the context has no GPU
    // image at present; a material without a texture succeeds with a null pointer.
    MaterialParams& p = out.params;
    p.base_color = material.base_color.to_linear_vec4();
    p.perceptual_roughness = material.perceptual_roughness;
    p.metallic = material.metallic;
    p.reflectance = material.reflectance;
    p.alpha_cutoff = material.alpha_cutoff;
    p.alpha_mode = material.alpha_mode;
    p.double_sided = material.double_sided;
    p.cull_mode = material.cull_mode;
    p.unlit = material.unlit;
    p.fog_enabled = material.fog_enabled;
    out.base_color_texture = nullptr;
    if (material.base_color_texture.is_valid()) {
        out.base_color_texture = context.image(material.base_color_texture);
        if (!out.base_color_texture) {
            return false;
        }
    }
    return true;
}

namespace {

// Answers a material's lookups from the world's asset stores and the renderer. The store pointers
// and the state reference are borrowed, so a context must not outlive them; either store may be
// absent, which makes its lookups find nothing.
class WorldMaterialContext final : public MaterialContext {
public:
    WorldMaterialContext(World& world, RenderState& state, std::vector<std::uint64_t>* used)
        : images_(world.get_resource<Assets<Image>>()),
          embedded_(world.get_resource<EmbeddedAssets>()),
          state_(state),
          used_(used) {}

    const GpuImage* image(const Handle<Image>& handle) override {
        const Image* image = images_ ? images_->get(handle) : nullptr;
        if (!image) {
            return nullptr;
        }
        std::uint64_t id = handle.id().index;
        // The id is recorded before the renderer is asked, so a material depends on this image
        // even if no GPU copy comes back. forget_stale_materials relies on these ids.
        if (used_) {
            used_->push_back(id);
        }
        // Indexing the version map gives an image without Modified events version 0 and stores
        // that entry.
        return state_.renderer->image(id, state_.image_versions[id], *image);
    }

    std::uint32_t sampler_slot(const std::string& uniform) override {
        return state_.renderer->sampler_slot(uniform);
    }

    void ensure_shader(const std::string& name) override {
        // A shader already in the library wins, so embedded text never replaces one registered
        // under the same name, for instance through add_shader.
        if (state_.shaders->find(name) || !embedded_) {
            return;
        }
        if (auto text = embedded_->text(name)) {
            state_.shaders->add(name, std::string(*text));
        }
    }

private:
    const Assets<Image>* images_;
    const EmbeddedAssets* embedded_;
    RenderState& state_;
    std::vector<std::uint64_t>* used_;
};

}  // namespace

// `used` may be null when the caller doesn't need the image ids. Otherwise the context keeps the
// pointer and appends to the vector, so it must live as long as the context.
std::unique_ptr<MaterialContext> make_material_context(World& world, RenderState& state,
                                                       std::vector<std::uint64_t>* used) {
    return std::make_unique<WorldMaterialContext>(world, state, used);
}

void forget_stale_materials(MaterialCache& cache, const RenderState& state) {
    if (state.changed_images.empty()) {
        return;
    }
    // One changed image is enough to drop an entry: a material that used images 3 and 7 goes when
    // changed_images holds 7. The set covers only the current frame's events, so a cache that
    // skips a frame misses that frame's changes.
    std::erase_if(cache.entries, [&](const auto& entry) {
        const std::vector<std::uint64_t>& images = entry.second.images;
        return std::any_of(images.begin(), images.end(),
                           [&](std::uint64_t id) { return state.changed_images.contains(id); });
    });
}

// Hands the renderer the mesh together with its current version, which apply_asset_events raises
// on each Modified event. The pointer belongs to the renderer.
const GpuMesh* upload_mesh(RenderState& state, const Handle<Mesh>& handle, const Mesh& mesh) {
    std::uint64_t id = handle.id().index;
    return state.renderer->mesh(id, state.mesh_versions[id], mesh);
}

// The read-only counterpart of upload_mesh: it needs no mesh data and adds no version entry. A
// missing entry counts as 0, the same value that upload_mesh would create, so both ask for the
// same version.
const GpuMesh* uploaded_mesh(const RenderState& state, const Handle<Mesh>& handle) {
    const std::uint64_t id = handle.id().index;
    const auto version = state.mesh_versions.find(id);
    return state.renderer->find_mesh(id, version == state.mesh_versions.end() ? 0 : version->second);
}

void build_palette(World& world, const SkinnedMesh& skin, std::vector<glm::mat4>& out) {
    const Assets<SkinnedMeshInverseBindposes>* poses =
        world.get_resource<Assets<SkinnedMeshInverseBindposes>>();
    const SkinnedMeshInverseBindposes* inverse = poses ? poses->get(skin.inverse_bindposes) : nullptr;
    // The palette keeps one matrix per joint whatever is missing, so joint indices stay in step
    // with it.
    out.resize(skin.joints.size());
    for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        const GlobalTransform* joint = world.get<GlobalTransform>(skin.joints[i]);
        glm::mat4 pose = joint ? joint->matrix : glm::mat4(1.0f);
        glm::mat4 bind = inverse && i < inverse->matrices.size() ? inverse->matrices[i] : glm::mat4(1.0f);
        // The inverse bind matrix applies first, taking a vertex from bind pose into joint space,
        // and the joint's global matrix then places it in the world. With either one missing,
        // identity stands in: a joint without a transform yields just its inverse bind matrix.
        out[i] = pose * bind;
    }
}

void add_shader(World& world, std::string name, std::string source) {
    // Without a RenderState nothing is stored, so this has an effect only once RenderPlugin has
    // inserted the resource.
    if (Mut<RenderState> state = world.get_resource_mut<RenderState>()) {
        state.bypass_change_detection().shaders->add(std::move(name), std::move(source));
    }
}

// ----------------------------------------------------------------- uploads

namespace {

// Empties the store's data of the render-only assets among `keys`; whether there was any.
template <class T>
bool release_uploaded(World& world, const std::vector<std::uint64_t>& keys, void (*empty)(T&)) {
    // The store may be absent, in which case the loop finds no asset and the result is false.
    Mut<Assets<T>> assets = world.get_resource_mut<Assets<T>>();
    bool released = false;
    for (std::uint64_t key : keys) {
        // Emptying must not count as an edit: a Modified event would raise the key's version in
        // apply_asset_events, although the GPU copy made from the full data is still the right
        // one.
        T* asset = assets ? assets.bypass_change_detection().get_mut_untracked(AssetId<T>{key}) : nullptr;
        if (asset && asset->usage == AssetUsage::RenderOnly) {
            empty(*asset);
            released = true;
        }
    }
    return released;
}

void empty_mesh(Mesh& mesh) {
    // Usage is carried over the reset, so the emptied mesh is still marked render-only, while its
    // vertex data goes with the old value.
    const AssetUsage usage = mesh.usage;
    mesh = Mesh{};
    mesh.usage = usage;
}

// Swapping with a temporary frees the buffer, whereas clear() would keep its capacity. Size,
// format and the other fields stay as they were.
void empty_image(Image& image) { std::vector<std::uint8_t>().swap(image.data); }

// Empties what only the GPU needs among the last frame's uploads. Done before this
// frame's uploads, so its time, charged to the frame's LoadBudget, leaves them less.
void release_last_uploads(World& world, RenderState& state) {
    const std::uint64_t start = frame_clock_now_ns(world);
    const GlRenderer& renderer = *state.renderer;
    const bool meshes = release_uploaded<Mesh>(world, renderer.uploaded_meshes(), &empty_mesh);
    const bool images = release_uploaded<Image>(world, renderer.uploaded_images(), &empty_image);
    // The flag carries over frames: data emptied while uploads are still going on is remembered
    // until a quiet frame trims it.
    state.untrimmed = state.untrimmed || meshes || images;
    // The emptied data was mostly made on loader threads, in allocator arenas this thread
    // never allocates from: unless their free pages go back to the system, the process
    // keeps them resident next to the driver's copies. They go back once a frame left no
    // upload waiting: while uploads go on, the driver's next copies would take the pages
    // handed back straight again, faulting each one in anew. So once a frame asked for
    // nothing new. (First draws that wait hold no such data.)
    const bool trim = state.untrimmed && !renderer.asked();
    // With nothing emptied and no trim due, the frame's budget isn't charged for the short scan
    // above.
    if (!meshes && !images && !trim) {
        return;
    }
    if (trim) {
        ::malloc_trim(0);
        state.untrimmed = false;
    }
    const std::uint64_t end = frame_clock_now_ns(world);
    if (Mut<LoadBudget> budget = world.get_resource_mut<LoadBudget>()) {
        // The times are unsigned, so a clock that did not advance is charged as 0 instead of
        // wrapping to a huge number.
        budget.bypass_change_detection().charge(end > start ? end - start : 0);
    }
}

// Uploads the meshes and images the frame asked for, once its draws are with the
// driver, and charges the frame's upload time to its LoadBudget. Its first draws are
// left out: the renderer held them to the frame's loading time itself, and from the
// next frame on they are ordinary draws, part of a frame's own time.
void upload_requested(World& world, RenderState& state) {
    GlRenderer& renderer = *state.renderer;
    const Assets<Mesh>* meshes = world.get_resource<Assets<Mesh>>();
    const Assets<Image>* images = world.get_resource<Assets<Image>>();
    // Requests carry only keys, so each asset is looked up again here; one that is no longer in
    // its store is skipped. The image flag chooses the store, since meshes and images are keyed
    // separately and may share a number.
    renderer.upload_requests([&](const GlRenderer::Request& request) {
        if (request.image) {
            if (const Image* image = images ? images->get(AssetId<Image>{request.key}) : nullptr) {
                renderer.upload_image(request.key, state.image_versions[request.key], *image);
            }
        } else if (const Mesh* mesh = meshes ? meshes->get(AssetId<Mesh>{request.key}) : nullptr) {
            renderer.upload_mesh(request.key, state.mesh_versions[request.key], *mesh);
        }
    });
    if (Mut<LoadBudget> budget = world.get_resource_mut<LoadBudget>()) {
        // If the renderer counts 5 ms of uploads, 2 ms of them first draws, the budget is charged
        // 3 ms.
        budget.bypass_change_detection().charge(renderer.upload_ns() - renderer.first_draw_ns());
    }
}

}  // namespace

// ----------------------------------------------------------------- prepare

namespace {

std::optional<Entity> primary_window(World& world) {
    if (auto one = world.single<Window>(With<PrimaryWindow>{})) {
        return std::get<0>(*one);
    }
    return std::nullopt;
}

// Turns a frame's asset events into version changes. Modified raises the count, so an asset with
// no entry goes from 0 to 1 and then to 2 on a second event. Kinds other than Modified and Removed
// change nothing and are not put into `changed`.
template <class T>
void apply_asset_events(World& world, std::unordered_map<std::uint64_t, std::uint64_t>& versions,
                        GlRenderer& renderer, void (GlRenderer::*forget)(std::uint64_t),
                        std::unordered_set<std::uint64_t>* changed = nullptr) {
    for (const AssetEvent<T>& event : read_events<AssetEvent<T>>(world)) {
        if (event.kind == AssetEvent<T>::Kind::Modified) {
            ++versions[event.id.index];
        } else if (event.kind == AssetEvent<T>::Kind::Removed) {
            // Erasing restarts the count at 0, so the renderer's copy has to be forgotten in the
            // same step; otherwise the old copy and a later asset under this index could carry
            // equal versions.
            versions.erase(event.id.index);
            (renderer.*forget)(event.id.index);
        } else {
            continue;
        }
        if (changed) {
            changed->insert(event.id.index);
        }
    }
}

}  // namespace

// Gets a GL context current and the renderer ready for the frame's draws. `ready` stays false on
// every early return, which makes render_frame skip the frame. The draw list is cleared even then,
// so draws of a skipped frame don't pile up.
void prepare(World& world) {
    Mut<RenderState> state_mut = world.get_resource_mut<RenderState>();
    if (!state_mut) {
        return;
    }
    RenderState& state = state_mut.bypass_change_detection();
    state.ready = false;
    if (Mut<ExtractedDraws> draws = world.get_resource_mut<ExtractedDraws>()) {
        draws.bypass_change_detection().clear();
    }
    Mut<NativeWindows> windows = world.get_resource_mut<NativeWindows>();
    if (!state.renderer) {
        // A failed headless context is not tried again, so the message is printed once and not
        // every frame.
        if (state.failed) {
            return;
        }
        if (windows) {
            if (!windows->has_context()) {
                return;  // the loop has not made the windows yet
            }
            // Set once and kept: from here on each frame takes the window path, and the destructor
            // abandons the renderer instead of making a context current.
            state.windowed = true;
        } else {
            auto made = HeadlessContext::create();
            if (!made) {
                print_line(fmt::format("[render] no headless OpenGL context: {}", made.error()));
                state.failed = true;
                return;
            }
            state.headless = std::move(*made);
        }
    }
    if (state.windowed) {
        std::optional<Entity> primary = primary_window(world);
        // Without a primary window a default Entity is passed, leaving it to NativeWindows whether
        // a context can be made current. A failure only skips this frame; the next one tries
        // again.
        if (!windows || !windows.bypass_change_detection().make_current(primary.value_or(Entity{}))) {
            return;
        }
    } else if (!state.headless->make_current()) {
        return;
    }
    // Created only after a context has been made current above, and then kept for later frames.
    if (!state.renderer) {
        state.renderer = std::make_unique<GlRenderer>(state.shaders.get());
    }
    state.ready = true;
    // Must come before begin_frame: it reads the renderer's record of the last frame, and its
    // charge has to be in the budget before remaining_ns() is read below.
    release_last_uploads(world, state);
    const LoadBudget* budget = world.get_resource<LoadBudget>();
    const FrameClock* clock = world.get_resource<FrameClock>();
    // Without a LoadBudget the renderer gets the largest 64-bit value, in effect no limit, and no
    // clock. The clock is passed only when a budget and a FrameClock both exist.
    state.renderer->begin_frame(budget ? budget->remaining_ns() : std::numeric_limits<std::uint64_t>::max(),
                                budget && clock ? clock->clock.get() : nullptr);
    apply_asset_events<Mesh>(world, state.mesh_versions, *state.renderer, &GlRenderer::forget_mesh);
    // Cleared before the image events are applied, so the set holds only this frame's modified and
    // removed images. Mesh events pass no set, since cached materials record image ids alone.
    state.changed_images.clear();
    apply_asset_events<Image>(world, state.image_versions, *state.renderer, &GlRenderer::forget_image,
                              &state.changed_images);
}

// ----------------------------------------------------------------- cameras

namespace {

// A null target means there is nothing to draw into or read from now. The window can be set even
// so, when a lookup without creation finds no framebuffer yet. The target pointer belongs to the
// renderer.
struct ResolvedTarget {
    const GpuTarget* target = nullptr;
    std::optional<Entity> window;  // set for window targets
};

// The framebuffer a camera or screenshot target names, creating it when needed.
ResolvedTarget resolve_target(World& world, RenderState& state, NativeWindows* windows,
                              const RenderTarget& target, bool create) {
    ResolvedTarget out;
    if (target.kind == RenderTarget::Kind::Image) {
        const Assets<Image>* images = world.get_resource<Assets<Image>>();
        const Image* image = images ? images->get(target.image) : nullptr;
        if (!image || !image->render_target) {
            return out;
        }
        std::uint64_t id = target.image.id().index;
        const GpuImage* gpu = state.renderer->image(id, state.image_versions[id], *image);
        out.target = gpu && gpu->target ? &*gpu->target : nullptr;
        return out;
    }
    // A target that names no window means the primary one.
    std::optional<Entity> window = target.window ? target.window : primary_window(world);
    if (!window || !world.get<Window>(*window) || !windows || !windows->get(*window)) {
        return out;  // no native window: nothing to draw into (headless)
    }
    out.window = window;
    // Cameras pass true and get a framebuffer for the window's present drawable size. Screenshots
    // pass false, so they never create a blank framebuffer just to read it.
    if (create) {
        auto [width, height] = windows->drawable_size(*window);
        out.target = &state.renderer->target(window->bits(), width, height);
    } else {
        out.target = state.renderer->find_target(window->bits());
    }
    return out;
}

// The pixels of a screenshot target: none while it cannot be read yet, an
// empty image when it never can be (the request is then dropped).
std::optional<Image> capture(World& world, RenderState& state, NativeWindows* windows,
                             const RenderTarget& target) {
    Image image;
    image.format = ImageFormat::Rgba8UnormSrgb;
    if (target.kind == RenderTarget::Kind::Image) {
        const Assets<Image>* images = world.get_resource<Assets<Image>>();
        const Image* source = images ? images->get(target.image) : nullptr;
        // The existence check comes before resolve_target, which returns a null target for a
        // missing image too; the request would then wait forever instead of being dropped.
        if (!source) {
            print_line("[render] screenshot of an image that does not exist");
            return image;
        }
        if (!source->render_target) {
            // Nothing draws into it: its own pixels are the picture.
            image = *source;
            image.mip_level_count = 1;
            // Keeps only mip level 0: at four bytes a pixel, a 4x4 image with levels of 64, 16 and
            // 4 bytes is cut from 84 to 64. Taking the minimum stops resize from padding short
            // data with zeros, so data that was released or is incomplete fails the size check
            // below and yields an empty image.
            image.data.resize(std::min(image.data.size(), Image::level_size(image.width, image.height, 0)));
            return image.data.size() == Image::level_size(image.width, image.height, 0) ? image : Image{};
        }
    }
    ResolvedTarget resolved = resolve_target(world, state, windows, target, false);
    // nullopt keeps the request alive, and render_frame tries it again in a later frame.
    if (!resolved.target) {
        return std::nullopt;
    }
    image.width = resolved.target->width;
    image.height = resolved.target->height;
    image.data = state.renderer->read_pixels(*resolved.target);
    return image;
}

ViewData make_view(World& world, const GlobalTransform& global, const PerspectiveProjection& projection,
                   const Camera& camera, const GpuTarget& target, const DistanceFog* fog,
                   const Tonemapping* tonemapping, const Exposure* exposure) {
    ViewData view;
    // The camera's global matrix maps camera space to world space, so its inverse takes the world
    // into view space.
    view.view = glm::inverse(global.matrix);
    // A height of 0, as a minimized window can have, is divided as 1 to keep the aspect ratio
    // finite.
    float aspect =
        static_cast<float>(target.width) / static_cast<float>(std::max<std::uint32_t>(target.height, 1));
    // Both planes are kept positive and apart, since the projection divides by their distance:
    // near 0.1 with far 0.05 gives far 0.2, and near 0 becomes 0.0001.
    float near = std::max(projection.near, 1e-4f);
    float far = std::max(projection.far, near * 2.0f);
    view.projection = glm::perspective(projection.fov, aspect, near, far);
    view.camera_position = global.translation();
    switch (camera.clear_color.kind) {
        case ClearColorConfig::Kind::Default: {
            const ClearColor* clear = world.get_resource<ClearColor>();
            view.clear_color = (clear ? clear->color : ClearColor{}.color).to_linear_vec4();
            break;
        }
        case ClearColorConfig::Kind::Custom:
            view.clear_color = camera.clear_color.color.to_linear_vec4();
            break;
        // Leaves view.clear_color as ViewData initialized it.
        case ClearColorConfig::Kind::None: break;
    }
    if (const AmbientLight* ambient = world.get_resource<AmbientLight>()) {
        view.ambient = glm::vec3(ambient->color.to_linear_vec4()) * ambient->brightness;
    }
    for (auto [e, light, transform] : world.query<DirectionalLight, GlobalTransform>()) {
        (void)e;
        DirectionalLightData data;
        // The light shines along its forward axis, while the view data holds the opposite
        // direction, from the surface towards the light.
        data.direction_to_light = -transform.forward();
        data.color = glm::vec3(light.color.to_linear_vec4()) * light.illuminance;
        view.lights.push_back(data);
    }
    if (fog) {
        FogData data;
        data.color = fog->color.to_linear_vec4();
        data.directional_light_color = fog->directional_light_color.to_linear_vec4();
        data.directional_light_exponent = fog->directional_light_exponent;
        data.start = fog->falloff.start;
        data.end = fog->falloff.end;
        view.fog = data;
    }
    // The method is reduced to on or off: a camera without the component counts as AcesFitted, so
    // only an explicit None turns tonemapping off.
    view.tonemapping = (tonemapping ? *tonemapping : Tonemapping::AcesFitted) != Tonemapping::None;
    view.exposure = exposure_from_ev100(exposure ? exposure->ev100 : Exposure{}.ev100);
    return view;
}

}  // namespace

// Draws the active cameras in order, runs the overlays, performs the requested uploads, serves
// screenshots and presents the windows. It needs prepare to have run first in the same frame,
// because that makes the context current and sets `ready`.
void render_frame(World& world) {
    Mut<RenderState> state_mut = world.get_resource_mut<RenderState>();
    Mut<ExtractedDraws> draws_mut = world.get_resource_mut<ExtractedDraws>();
    if (!state_mut || !draws_mut || !state_mut->ready) {
        return;
    }
    RenderState& state = state_mut.bypass_change_detection();
    ExtractedDraws& draws = draws_mut.bypass_change_detection();
    Mut<NativeWindows> windows_mut = world.get_resource_mut<NativeWindows>();
    NativeWindows* windows = windows_mut ? &windows_mut.bypass_change_detection() : nullptr;

    struct Pending {
        int order;
        Entity entity;
    };
    std::vector<Pending> cameras;
    for (auto [e, camera] : world.query<Camera>(With<GlobalTransform>{})) {
        if (camera.is_active && (world.has<Camera3d>(e) || world.has<Camera2d>(e))) {
            cameras.push_back({camera.order, e});
        }
    }
    // Cameras with equal order keep their query order: orders 1, 0, 1 draw the second camera
    // first, then the first and the third.
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });

    FrameStats stats;
    std::vector<Entity> presented;
    std::vector<const GpuTarget*> drawn;
    std::vector<DrawItem> items;
    for (const Pending& pending : cameras) {
        const Camera& camera = *world.get<Camera>(pending.entity);
        ResolvedTarget target = resolve_target(world, state, windows, camera.target, true);
        if (!target.target) {
            continue;
        }
        const PerspectiveProjection* projection = world.get<PerspectiveProjection>(pending.entity);
        ViewData view =
            make_view(world, *world.get<GlobalTransform>(pending.entity),
                      projection ? *projection : PerspectiveProjection{}, camera, *target.target,
                      world.get<DistanceFog>(pending.entity), world.get<Tonemapping>(pending.entity),
                      world.get<Exposure>(pending.entity));
        view.depth_prepass = world.has<DepthPrepass>(pending.entity);
        // The list is copied per 3D camera, so each starts from the same full set of draws. A
        // camera with only Camera2d draws no items, but its view is still drawn and its target
        // still gets the overlays.
        if (world.has<Camera3d>(pending.entity)) {
            items = draws.items;
        } else {
            items.clear();
        }
        state.renderer->draw_view(view, *target.target, items);
        ++stats.cameras;
        // Two cameras sharing a target list it once, so overlays run once per target and not once
        // per camera. These pointers are used after the loop, so targets made for later cameras
        // must not move earlier ones.
        if (std::find(drawn.begin(), drawn.end(), target.target) == drawn.end()) {
            drawn.push_back(target.target);
        }
        if (target.window &&
            std::find(presented.begin(), presented.end(), *target.window) == presented.end()) {
            presented.push_back(*target.window);
        }
    }
    // Overlays (the UI) go over each drawn target, before screenshots and presenting.
    if (const RenderOverlays* overlays = world.get_resource<RenderOverlays>()) {
        // Each step receives the World and could change RenderOverlays, so the loop runs over a
        // copy.
        std::vector<RenderOverlays::Step> steps = overlays->steps;
        for (const GpuTarget* target : drawn) {
            for (const RenderOverlays::Step& step : steps) {
                step(world, target->framebuffer, target->width, target->height);
            }
        }
    }
    upload_requested(world, state);
    stats.draws = state.renderer->take_stats();
    world.insert_resource(stats);

    // Screenshots of targets that exist; a window not drawn yet waits for a later frame.
    Commands cmd = world.commands();
    // Copied out of the query first, because the observers triggered below get the World and may
    // add or remove entities.
    std::vector<std::pair<Entity, Screenshot>> shots;
    for (auto [e, shot] : world.query<Screenshot>()) {
        shots.emplace_back(e, shot);
    }
    for (auto& [e, shot] : shots) {
        std::optional<Image> captured = capture(world, state, windows, shot.target);
        if (!captured) {
            continue;
        }
        // An empty image means that the capture can never succeed: no event is sent, but the
        // entity is despawned below like a served one. Only a nullopt leaves it waiting.
        if (captured->width > 0) {
            world.trigger(e, ScreenshotCaptured{std::move(*captured)});
        }
        cmd.entity(e).despawn();
    }

    for (Entity window : presented) {
        // Looked up again by window, since observers have run since the draw. The drawable size is
        // also read anew and may differ from the size drawn at.
        const GpuTarget* target = state.renderer->find_target(window.bits());
        // Each window is made current before its own present and swap, since those act on the
        // current context's default framebuffer.
        if (target && windows->make_current(window)) {
            auto [width, height] = windows->drawable_size(window);
            state.renderer->present(*target, width, height);
            windows->swap(window);
        }
    }
    if (!state.windowed) {
        state.renderer->end_frame();  // no buffer swap paces a headless frame
    }
    draws.clear();
}

}  // namespace render

// ----------------------------------------------------------------- plugin

void RenderPlugin::build(App& app) {
    // The asset stores and resources used by prepare and render_frame are registered here, before
    // the systems that read them.
    app.init_asset<Mesh>();
    app.init_asset<Image>();
    app.init_asset<SkinnedMeshInverseBindposes>();
    app.init_resource<ClearColor>();
    app.init_resource<AmbientLight>();
    app.init_resource<RenderOverlays>();
    app.insert_resource(render::RenderState{});
    app.insert_resource(render::ExtractedDraws{});
    // Adding Camera3d alone thus brings what render_frame needs to find it as a camera. Camera2d
    // gets no projection, so its view is built with a default PerspectiveProjection.
    app.register_required_components<Camera3d, Camera>();
    app.register_required_components<Camera3d, PerspectiveProjection>();
    app.register_required_components<Camera3d, Transform>();
    app.register_required_components<Camera2d, Camera>();
    app.register_required_components<Camera2d, Transform>();
    app.register_required_components<Mesh3d, Transform>();
    app.register_required_components<Mesh3d, Visibility>();
    app.register_required_components<DirectionalLight, Transform>();
    // The chain fixes the order: prepare has to make the context current and apply asset events
    // before render_frame draws.
    app.add_systems(Last, chain({&render::prepare, &render::render_frame}));
    app.add_plugins(MaterialPlugin<StandardMaterial>{});
}

}  // namespace engine
