/*
 * Computes a mesh's bounding box in one pass over its positions, skipping points with a NaN or
 * infinite coordinate; with no finite point the result is nullopt.
 */
#include "engine/render/mesh.hpp"

#include <cmath>

namespace engine {

std::optional<Aabb> Mesh::compute_aabb() const {
    std::optional<Aabb> box;
    for (const glm::vec3& p : positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            continue;
        }
        if (!box) {
            box = Aabb{p, p};
        } else {
            box->min = glm::min(box->min, p);
            box->max = glm::max(box->max, p);
        }
    }
    return box;
}

}  // namespace engine
