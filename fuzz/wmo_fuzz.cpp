// Fuzz target for the world-object reader: the input read as a root file, and as a
// group file against a few materials, the way the loader reads them, its walls then
// placed in a wall grid as the terrain spawner places them. Any input must give a
// result or an error, never a crash, and no wall grid that runs out of memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/transform.hpp"
#include "world/collision/collision.hpp"
#include "world/model/model.hpp"
#include "world/wmo/wmo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto root = wmo::read_root("f.wmo", bytes);
    if (root) {
        (void)root->doodads.size();
    }
    const std::vector<wmo::Material> materials{{0, 0, "a.blp"}, {1, 2, "b.blp"}, {0, 1, ""}};
    terrain::UnloadedModel model;
    auto group = wmo::read_group("f_000.wmo", bytes, materials, model);
    if (group) {
        (void)model.model.sub_meshes.size();
        collision::Colliders colliders;
        (void)collision::insert_wall_triangles(colliders, model.model.collision,
                                               engine::Transform::identity());
    }
    return 0;
}
