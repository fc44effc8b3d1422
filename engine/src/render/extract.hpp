// What the material extraction (MaterialDraws, behind MaterialPlugin<M>) needs of
// the renderer: turning a material's description into draw state with its images
// on the GPU, uploading meshes and building joint palettes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/render/material.hpp"
#include "engine/render/material_plugin.hpp"
#include "engine/render/skinning.hpp"

#include "render/render_state.hpp"

namespace engine::render {

// What materials need while being turned into draw state: images on the GPU (a new
// one is asked for and uploaded at the frame's end) and shader sources. Defined in
// render_plugin.cpp.
class MaterialContext {
public:
    virtual ~MaterialContext() = default;
    // Null when the handle names no loaded image, or a new one the frame's loading time
    // now asks for.
    virtual const GpuImage* image(const Handle<Image>& handle) = 0;
    // Makes an "embedded://..." shader source available by that name.
    virtual void ensure_shader(const std::string& name) = 0;
    // The renderer's number for a sampler uniform name (TextureBinding::slot); 0: none.
    virtual std::uint32_t sampler_slot(const std::string& uniform) {
        (void)uniform;
        return 0;
    }
};

// Fills the draw state of a material; false while one of its images is
// missing (the mesh is then not drawn this frame).
bool prepare_material(const StandardMaterial& material, MaterialContext& context, DrawMaterial& out);
bool prepare_material(const MaterialDescription& material, MaterialContext& context, DrawMaterial& out);

// The material context of this frame over the world's image store; every image it
// hands out has its id appended to `used` when that is set.
std::unique_ptr<MaterialContext> make_material_context(World& world, RenderState& state,
                                                       std::vector<std::uint64_t>* used = nullptr);
// The GPU copy of a handle's mesh, whose asset exists; null for a new one the frame's
// loading time now asks for.
const GpuMesh* upload_mesh(RenderState& state, const Handle<Mesh>& handle, const Mesh& mesh);
// The mesh's GPU copy when it is uploaded and current; asks for nothing.
const GpuMesh* uploaded_mesh(const RenderState& state, const Handle<Mesh>& handle);
// Joint palette of a skinned mesh.
void build_palette(World& world, const SkinnedMesh& skin, std::vector<glm::mat4>& out);

// The draw state of one material type's materials, kept from frame to frame. An
// entry lives until its material is changed or removed, or one of the images it
// points at is re-uploaded or dropped.
struct MaterialCache {
    struct Entry {
        DrawMaterial draw;
        std::vector<std::uint64_t> images;  // image ids whose GPU copies `draw` points at
    };
    const GlRenderer* renderer = nullptr;  // the entries' GPU objects belong to it
    std::unordered_map<std::uint64_t, Entry> entries;  // by material id; nodes stay put
    // Materials ever drawn, by id: one that changes (a water surface's next frame) takes
    // its new meshes and images at once, so it never drops out of a frame.
    std::unordered_set<std::uint64_t> shown;
};

// Drops the entries that point at an image re-uploaded or dropped this frame.
void forget_stale_materials(MaterialCache& cache, const RenderState& state);

}  // namespace engine::render
