// The material extraction behind MaterialPlugin<M>, the same for every material
// type: the template finds the mesh entities and describes materials, this file
// keeps their draw state and collects the frame's draws.
#include "render/extract.hpp"

#include <unordered_set>
#include <utility>

namespace engine::render {

bool prepare_material(const MaterialDescription& material, MaterialContext& context, DrawMaterial& out) {
    if (!material.base) {
        return false;
    }
    // Every image is asked for, not only up to the first one missing: they arrive together.
    bool ready = prepare_material(*material.base, context, out);
    for (const MaterialTexture& t : material.textures) {
        const GpuImage* image = context.image(t.image);
        ready = ready && image;
        if (image) {
            out.textures.push_back(TextureBinding{t.name, image, context.sampler_slot(t.name)});
        }
    }
    if (!ready) {
        return false;
    }
    if (!material.fragment_shader.empty()) {
        out.fragment_shader = material.fragment_shader;
        context.ensure_shader(out.fragment_shader);
    }
    if (!material.prepass_fragment_shader.empty()) {
        out.prepass_fragment_shader = material.prepass_fragment_shader;
        context.ensure_shader(out.prepass_fragment_shader);
    }
    return true;
}

struct MaterialDraws::Impl {
    MaterialCache cache;
    // This frame's extraction, set by begin().
    World* world = nullptr;
    RenderState* state = nullptr;
    ExtractedDraws* draws = nullptr;
    const Assets<Mesh>* meshes = nullptr;
    std::unique_ptr<MaterialContext> context;
    std::vector<std::uint64_t> used;  // images of the material being prepared
    // Materials not ready this frame (an image still missing) are tried once per frame.
    std::unordered_set<std::uint64_t> not_ready;
};

MaterialDraws::MaterialDraws() : impl_(std::make_unique<Impl>()) {}
MaterialDraws::~MaterialDraws() = default;
MaterialDraws::MaterialDraws(MaterialDraws&&) noexcept = default;
MaterialDraws& MaterialDraws::operator=(MaterialDraws&&) noexcept = default;

bool MaterialDraws::begin(World& world) {
    Impl& self = *impl_;
    Mut<RenderState> state = world.get_resource_mut<RenderState>();
    Mut<ExtractedDraws> draws = world.get_resource_mut<ExtractedDraws>();
    self.meshes = world.get_resource<Assets<Mesh>>();
    if (!state || !draws || !self.meshes || !state->ready) {
        self.context.reset();
        return false;
    }
    self.world = &world;
    self.state = &state.bypass_change_detection();
    self.draws = &draws.bypass_change_detection();
    if (self.cache.renderer != self.state->renderer.get()) {
        self.cache.entries.clear();
        self.cache.renderer = self.state->renderer.get();
    }
    forget_stale_materials(self.cache, *self.state);
    self.context = make_material_context(world, *self.state, &self.used);
    self.not_ready.clear();
    return true;
}

void MaterialDraws::forget(std::uint64_t material) { impl_->cache.entries.erase(material); }

void MaterialDraws::add(const MaterialSource& materials, const Handle<Mesh>& mesh_handle,
                        std::uint64_t material, const glm::mat4& model, const SkinnedMesh* skin) {
    Impl& self = *impl_;
    const Mesh* mesh = self.meshes->get(mesh_handle);
    if (!mesh) {
        return;
    }
    const bool shown = self.cache.shown.contains(material);
    GlRenderer::AtOnce at_once(*self.state->renderer, shown);
    auto found = self.cache.entries.find(material);
    if (found == self.cache.entries.end()) {
        if (self.not_ready.contains(material)) {
            return;
        }
        // A new material whose mesh is not on the GPU yet waits once the frame's requests
        // would take its loading time: its mesh and images would wait, and thousands of
        // chunks arriving together would each be described for nothing.
        if (!uploaded_mesh(*self.state, mesh_handle) && self.state->renderer->requests_full()) {
            self.not_ready.insert(material);
            self.state->renderer->count_deferred();
            return;
        }
        MaterialDescription description;
        MaterialCache::Entry entry;
        self.used.clear();
        if (!materials.describe(material, description) ||
            !prepare_material(description, *self.context, entry.draw)) {
            self.not_ready.insert(material);
            upload_mesh(*self.state, mesh_handle, *mesh);  // asked for with the images
            return;
        }
        entry.images = self.used;
        found = self.cache.entries.emplace(material, std::move(entry)).first;
    }
    DrawItem item;
    item.mesh = upload_mesh(*self.state, mesh_handle, *mesh);
    if (!item.mesh) {
        return;  // uploaded at the frame's end
    }
    item.material = &found->second.draw;
    item.model = model;
    item.shown = shown;
    if (skin && !skin->joints.empty()) {
        self.draws->palettes.emplace_back();
        build_palette(*self.world, *skin, self.draws->palettes.back());
        item.joints = &self.draws->palettes.back();
    }
    self.draws->items.push_back(item);
    self.cache.shown.insert(material);
}

}  // namespace engine::render
