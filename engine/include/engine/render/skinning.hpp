// Skinned meshes: a mesh with joint indices and weights, drawn with the
// current pose of a list of joint entities. Each joint's matrix is its
// GlobalTransform times its inverse bind matrix; the entity's own transform
// takes no part. At least 256 joints per mesh are supported.
#pragma once

#include <vector>

#include <glm/glm.hpp>

#include "engine/assets/assets.hpp"
#include "engine/ecs/entity.hpp"

namespace engine {

// Asset: one inverse bind matrix per joint.
struct SkinnedMeshInverseBindposes {
    std::vector<glm::mat4> matrices;
};

struct SkinnedMesh {
    Handle<SkinnedMeshInverseBindposes> inverse_bindposes;
    std::vector<Entity> joints;  // a joint that no longer exists poses as the identity
};

}  // namespace engine
