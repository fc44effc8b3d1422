// The model record both of the game's model readers hand back (doodads from vanilla M2
// files, world objects from WMO files), and how a loaded model becomes meshes and
// materials in the asset stores.
//
// Records are built on tile threads and are plain owned data: every position, normal
// and doodad placement is already in scene axes (a file vector (x, y, z) is the scene
// vector (y, z, x)) and every triangle already has its second and third index swapped,
// so nothing downstream converts again. Only registration, in a system, touches the
// engine's stores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "world/collision/collision.hpp"
#include "engine/core/transform.hpp"

namespace wmo {

// The set of a doodad that no doodad set holds.
inline constexpr std::size_t NO_SET = std::numeric_limits<std::size_t>::max();

// A doodad placed inside a world object; the world-object reader makes them.
struct WmoDoodad {
    engine::Transform transform;  // model space, scene axes; the three scale components are equal
    std::size_t set = NO_SET;  // first doodad set whose range holds it
    std::string name;  // normalized path as the world object names it (often .mdx)
};

}  // namespace wmo

namespace terrain {

// One drawable piece of a model: a finished triangle mesh (positions, normals, first
// texture coordinate, 32-bit indices) with one texture and its file's material rule.
struct SubMesh {
    engine::Mesh mesh;
    std::size_t texture = 0;  // index into the owning model's `textures`
    std::uint16_t blend = 0;  // blend mode number of the file's material
    bool unlit = false;  // bit 0 of that material's flags
};

// The result of either model reader. Every sub-mesh's `texture` is below the length of
// `textures`.
struct LoadedModel {
    std::vector<SubMesh> sub_meshes;  // in reading order
    std::vector<engine::Image> textures;  // one per distinct texture path, first use first
    std::vector<wmo::WmoDoodad> doodads;  // world objects only, file order
    std::vector<collision::WallTriangle> collision;  // world objects only, model space
};

// A registered model, kept under its normalized path in the terrain's model map.
struct ModelAssets {
    // One (mesh, material) pair per sub-mesh, same order.
    std::vector<std::pair<engine::Handle<engine::Mesh>, engine::Handle<engine::StandardMaterial>>> sub_meshes;
    std::vector<wmo::WmoDoodad> doodads;
    std::vector<collision::WallTriangle> collision;  // inserted into the colliders once per placement
    std::size_t wall_bytes = 0;  // heap its placements' walls took in the wall grid so far
};

// A model as its reader built it, before its textures are loaded: texture_paths[i] is
// the file that becomes model.textures[i].
struct UnloadedModel {
    LoadedModel model;
    std::vector<std::string> texture_paths;
};

// The index of `path` in `paths` (exact text), appending it when new.
inline std::size_t texture_slot(std::vector<std::string>& paths, const std::string& path) {
    auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end()) {
        return static_cast<std::size_t>(it - paths.begin());
    }
    paths.push_back(path);
    return paths.size() - 1;
}

// Swaps the second and third index of every complete triangle; a trailing partial
// triangle stays as it is.
inline void swap_winding(std::vector<std::uint32_t>& indices) {
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        std::swap(indices[i + 1], indices[i + 2]);
    }
}

// Loads each texture path in order with the game's texture loader; the first failure is
// returned unchanged and nothing of the model is kept.
tl::expected<LoadedModel, std::string> load_model_textures(UnloadedModel unloaded);

// The alpha mode for a model file's blend number: 0 opaque, 1 mask, 2 blend, 3 and 4
// additive, 5 and 6 multiplicative, anything above additive.
engine::AlphaMode alpha_mode_for_blend(std::uint16_t blend);

// The physically based material every model sub-mesh is drawn with.
engine::StandardMaterial model_material(std::uint16_t blend, bool unlit,
                                        engine::Handle<engine::Image> texture);

// Adds the sub-mesh's mesh, then its material, to the stores. `images` are the model's
// texture handles, in the order of its `textures`.
std::pair<engine::Handle<engine::Mesh>, engine::Handle<engine::StandardMaterial>> build_model_materials(
    SubMesh sub_mesh, const std::vector<engine::Handle<engine::Image>>& images,
    engine::Assets<engine::Mesh>& meshes, engine::Assets<engine::StandardMaterial>& materials);

// Registers a loaded model: its images in order, then every sub-mesh with
// build_model_materials; the doodads and wall triangles move into the result. The image
// handles live on only inside the materials.
ModelAssets register_model(LoadedModel model, engine::Assets<engine::Image>& images,
                           engine::Assets<engine::Mesh>& meshes,
                           engine::Assets<engine::StandardMaterial>& materials);

}  // namespace terrain
