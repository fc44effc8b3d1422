// The material extraction template behind MaterialPlugin<M>; included by material.hpp.
#pragma once

#include <unordered_map>

#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/material.hpp"
#include "engine/render/render_state.hpp"
#include "engine/render/skinning.hpp"

namespace engine::render {

// The material context of this frame over the world's image store.
std::unique_ptr<MaterialContext> make_material_context(World& world, RenderState& state);
// The uploaded mesh of a handle whose asset exists.
const GpuMesh* upload_mesh(RenderState& state, const Handle<Mesh>& handle, const Mesh& mesh);
// Joint palette of a skinned mesh.
void build_palette(World& world, const SkinnedMesh& skin, std::vector<glm::mat4>& out);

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
    std::unique_ptr<MaterialContext> context = make_material_context(world, state);
    std::unordered_map<std::uint64_t, const DrawMaterial*> prepared;
    for (auto [entity, mesh3d, material3d, global, visibility, skin] :
         world.query<Mesh3d, MeshMaterial3d<M>, GlobalTransform, Opt<InheritedVisibility>, Opt<SkinnedMesh>>()) {
        (void)entity;
        if (visibility && !visibility->visible) {
            continue;
        }
        const Mesh* mesh = meshes->get(mesh3d.handle);
        if (!mesh) {
            continue;
        }
        std::uint64_t material_id = material3d.handle.id().index;
        auto found = prepared.find(material_id);
        if (found == prepared.end()) {
            const DrawMaterial* ready = nullptr;
            if (const M* material = materials->get(material3d.handle)) {
                DrawMaterial out;
                if (prepare_material(*material, *context, out)) {
                    draws.materials.push_back(std::move(out));
                    ready = &draws.materials.back();
                }
            }
            found = prepared.emplace(material_id, ready).first;
        }
        if (!found->second) {
            continue;
        }
        DrawItem item;
        item.mesh = upload_mesh(state, mesh3d.handle, *mesh);
        item.material = found->second;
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
