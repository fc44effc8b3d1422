// The material extraction template behind MaterialPlugin<M>; included by material.hpp.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/material.hpp"
#include "engine/render/render_state.hpp"
#include "engine/render/skinning.hpp"

namespace engine::render {

// The material context of this frame over the world's image store; every image it
// hands out has its id appended to `used` when that is set.
std::unique_ptr<MaterialContext> make_material_context(World& world, RenderState& state,
                                                       std::vector<std::uint64_t>* used = nullptr);
// The uploaded mesh of a handle whose asset exists.
const GpuMesh* upload_mesh(RenderState& state, const Handle<Mesh>& handle, const Mesh& mesh);
// Joint palette of a skinned mesh.
void build_palette(World& world, const SkinnedMesh& skin, std::vector<glm::mat4>& out);

// The draw state of one material type's materials, kept from frame to frame: building
// it takes image lookups, texture lists and shader names, which thousands of terrain
// chunks would otherwise pay every frame. An entry lives until its material is changed
// or removed, or one of the images it points at is re-uploaded or dropped.
struct MaterialCache {
    struct Entry {
        DrawMaterial draw;
        std::vector<std::uint64_t> images;  // image ids whose GPU copies `draw` points at
    };
    const GlRenderer* renderer = nullptr;  // the entries' GPU objects belong to it
    std::unordered_map<std::uint64_t, Entry> entries;  // by material id; nodes stay put
};

// Drops the entries that point at an image re-uploaded or dropped this frame.
void forget_stale_materials(MaterialCache& cache, const RenderState& state);

template <class M>
void update_material_cache(World& world, MaterialCache& cache, const RenderState& state) {
    if (cache.renderer != state.renderer.get()) {
        cache.entries.clear();
        cache.renderer = state.renderer.get();
    }
    for (const AssetEvent<M>& event : read_events<AssetEvent<M>>(world)) {
        if (event.kind != AssetEvent<M>::Kind::Added) {
            cache.entries.erase(event.id.index);
        }
    }
    forget_stale_materials(cache, state);
}

template <class M>
void extract_meshes(World& world) {
    Mut<RenderState> state_mut = world.get_resource_mut<RenderState>();
    Mut<ExtractedDraws> draws_mut = world.get_resource_mut<ExtractedDraws>();
    const Assets<M>* materials = world.get_resource<Assets<M>>();
    const Assets<Mesh>* meshes = world.get_resource<Assets<Mesh>>();
    if (!state_mut || !draws_mut || !materials || !meshes || !state_mut->ready) {
        return;
    }
    RenderState& state = state_mut.bypass_change_detection();
    ExtractedDraws& draws = draws_mut.bypass_change_detection();
    MaterialCache& cache = world.local<MaterialCache>();
    update_material_cache<M>(world, cache, state);
    std::vector<std::uint64_t> used;
    std::unique_ptr<MaterialContext> context = make_material_context(world, state, &used);
    // Materials not ready this frame (an image still missing) are tried once per frame.
    std::unordered_set<std::uint64_t> not_ready;
    for (auto [entity, mesh3d, material3d, global, visibility, skin] :
         world.query<Mesh3d, MeshMaterial3d<M>, GlobalTransform, Opt<InheritedVisibility>,
                     Opt<SkinnedMesh>>()) {
        (void)entity;
        if (visibility && !visibility->visible) {
            continue;
        }
        const Mesh* mesh = meshes->get(mesh3d.handle);
        if (!mesh) {
            continue;
        }
        std::uint64_t material_id = material3d.handle.id().index;
        auto found = cache.entries.find(material_id);
        if (found == cache.entries.end()) {
            if (not_ready.contains(material_id)) {
                continue;
            }
            const M* material = materials->get(material3d.handle);
            MaterialCache::Entry entry;
            used.clear();
            if (!material || !prepare_material(*material, *context, entry.draw)) {
                not_ready.insert(material_id);
                continue;
            }
            entry.images = used;
            found = cache.entries.emplace(material_id, std::move(entry)).first;
        }
        DrawItem item;
        item.mesh = upload_mesh(state, mesh3d.handle, *mesh);
        if (!item.mesh) {
            continue;  // uploaded in a later frame
        }
        item.material = &found->second.draw;
        item.model = global.matrix;
        if (skin && !skin->joints.empty()) {
            draws.palettes.emplace_back();
            build_palette(world, *skin, draws.palettes.back());
            item.joints = &draws.palettes.back();
        }
        draws.items.push_back(item);
    }
}

}  // namespace engine::render
