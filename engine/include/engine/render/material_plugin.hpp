// `MaterialPlugin<M>`: registers the asset store of a material type M and draws
// every mesh entity that uses one of its materials (see engine/render/material.hpp
// for the material types). The part of drawing that depends on M is small: finding
// its mesh entities and describing a material to the renderer; the rest is done
// once for all material types, inside the renderer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/skinning.hpp"

namespace engine {

namespace render {

// A material as the renderer takes it: the standard values, the extension's
// textures in binding order and its fragment shaders (empty: the standard ones).
struct MaterialDescription {
    const StandardMaterial* base = nullptr;
    std::vector<MaterialTexture> textures;
    std::string fragment_shader;  // main pass
    std::string prepass_fragment_shader;  // depth prepass
};

inline void describe_material(const StandardMaterial& material, MaterialDescription& out) {
    out.base = &material;
}

template <class E>
void describe_material(const ExtendedMaterial<E>& material, MaterialDescription& out) {
    out.base = &material.base;
    material.extension.texture_bindings(out.textures);
    std::stable_sort(out.textures.begin(), out.textures.end(),
                     [](const MaterialTexture& a, const MaterialTexture& b) {
                         return a.texture_binding < b.texture_binding;
                     });
    if constexpr (requires { E::fragment_shader(); }) {
        out.fragment_shader = E::fragment_shader();
    }
    if constexpr (requires { E::prepass_fragment_shader(); }) {
        out.prepass_fragment_shader = E::prepass_fragment_shader();
    }
}

// The materials of one type, as the renderer asks for them by id.
class MaterialSource {
public:
    // Fills `out` for the material with this id; false when there is none.
    virtual bool describe(std::uint64_t material, MaterialDescription& out) const = 0;

protected:
    ~MaterialSource() = default;
};

template <class M>
class MaterialStore final : public MaterialSource {
public:
    explicit MaterialStore(const Assets<M>& materials) : materials_(materials) {}
    bool describe(std::uint64_t material, MaterialDescription& out) const override {
        const M* found = materials_.get(AssetId<M>{material});
        if (!found) {
            return false;
        }
        describe_material(*found, out);
        return true;
    }

private:
    const Assets<M>& materials_;
};

// Local state of extract_meshes<M>: the draw state of M's materials, kept from
// frame to frame (building it takes image look-ups, texture lists and shader names,
// which thousands of terrain chunks would otherwise pay every frame), and this
// frame's extraction. Defined with the renderer.
class MaterialDraws {
public:
    MaterialDraws();
    ~MaterialDraws();
    MaterialDraws(MaterialDraws&&) noexcept;
    MaterialDraws& operator=(MaterialDraws&&) noexcept;

    // Starts this frame's extraction; false when nothing is drawn this frame.
    bool begin(World& world);
    // Drops the draw state of a material that changed or is gone.
    void forget(std::uint64_t material);
    // Draws `mesh` with the material of this id this frame, when both are ready.
    void add(const MaterialSource& materials, const Handle<Mesh>& mesh, std::uint64_t material,
             const glm::mat4& model, const SkinnedMesh* skin);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Last, between `prepare` and `render_frame`: collects the draws of every visible
// mesh entity with a material of type M.
template <class M>
void extract_meshes(World& world) {
    const Assets<M>* materials = world.get_resource<Assets<M>>();
    MaterialDraws& draws = world.local<MaterialDraws>();
    if (!materials || !draws.begin(world)) {
        return;
    }
    for (const AssetEvent<M>& event : read_events<AssetEvent<M>>(world)) {
        if (event.kind != AssetEvent<M>::Kind::Added) {
            draws.forget(event.id.index);
        }
    }
    MaterialStore<M> store(*materials);
    for (auto [entity, mesh3d, material3d, global, visibility, skin] :
         world.query<Mesh3d, MeshMaterial3d<M>, GlobalTransform, Opt<InheritedVisibility>,
                     Opt<SkinnedMesh>>()) {
        (void)entity;
        if (visibility && !visibility->visible) {
            continue;
        }
        draws.add(store, mesh3d.handle, material3d.handle.id().index, global.matrix, skin);
    }
}

// Last, before the material extraction: context, uploads bookkeeping.
void prepare(World& world);
// Last, after it: draws every camera, uploads the new meshes and images the frame asked
// for, takes screenshots, presents windows.
void render_frame(World& world);

}  // namespace render

// Registers the asset store of M and draws the meshes that use it.
template <class M>
class MaterialPlugin : public Plugin {
public:
    std::string name() const override {
        return std::string("engine::render::MaterialPlugin<") + typeid(M).name() + ">";
    }
    void build(App& app) override {
        app.init_asset<M>();
        app.add_systems(
            Last, system(&render::extract_meshes<M>).after(&render::prepare).before(&render::render_frame));
    }
};

}  // namespace engine
