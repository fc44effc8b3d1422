// Transforms: `Transform` is an entity's placement relative to its parent (or the
// scene when it has none); `GlobalTransform` is the resulting placement in the
// scene, computed by `propagate_transforms` (PostUpdate) down the hierarchy.
// Axes: +Y up, a camera or light looks along its local -Z.
#pragma once

#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/app/plugin.hpp"

namespace engine {

class World;

struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // (w, x, y, z)
    glm::vec3 scale{1.0f};

    static Transform identity() { return Transform{}; }
    static Transform from_xyz(float x, float y, float z) { return from_translation({x, y, z}); }
    static Transform from_translation(glm::vec3 t) { return Transform{t, {1, 0, 0, 0}, {1, 1, 1}}; }
    static Transform from_rotation(glm::quat r) { return Transform{{0, 0, 0}, r, {1, 1, 1}}; }
    static Transform from_scale(glm::vec3 s) { return Transform{{0, 0, 0}, {1, 0, 0, 0}, s}; }
    static Transform from_matrix(const glm::mat4& m);

    Transform with_rotation(glm::quat r) const { return Transform{translation, r, scale}; }
    Transform with_scale(glm::vec3 s) const { return Transform{translation, rotation, s}; }

    // Turns to look at `target` with `up` as the up direction (local -Z toward the
    // target). Fallbacks: a target at the translation looks along -Z; a zero up is
    // +Y; an up parallel to the view direction is replaced by any perpendicular one.
    void look_at(glm::vec3 target, glm::vec3 up);
    Transform looking_at(glm::vec3 target, glm::vec3 up) const;
    // The same with a direction instead of a target.
    void look_to(glm::vec3 direction, glm::vec3 up);

    glm::vec3 forward() const { return rotation * glm::vec3(0, 0, -1); }
    glm::vec3 right() const { return rotation * glm::vec3(1, 0, 0); }
    glm::vec3 up() const { return rotation * glm::vec3(0, 1, 0); }

    glm::mat4 compute_matrix() const;
    glm::vec3 transform_point(glm::vec3 p) const { return translation + rotation * (scale * p); }
    // This transform applied after `child` (parent * child).
    Transform mul_transform(const Transform& child) const;

    friend bool operator==(const Transform&, const Transform&) = default;
};

// The rotation whose local axes are (right, up, back) as given (columns of a rotation matrix).
glm::quat quat_from_axes(glm::vec3 right, glm::vec3 up, glm::vec3 back);

// The scene placement of an entity, kept by propagate_transforms.
struct GlobalTransform {
    glm::mat4 matrix{1.0f};

    static GlobalTransform from(const Transform& t) { return GlobalTransform{t.compute_matrix()}; }
    glm::vec3 translation() const { return glm::vec3(matrix[3]); }
    glm::vec3 forward() const { return glm::normalize(-glm::vec3(matrix[2])); }
    GlobalTransform mul_transform(const Transform& child) const {
        return GlobalTransform{matrix * child.compute_matrix()};
    }
    friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

// System (PostUpdate): GlobalTransform of every entity with a Transform, parents
// before children; an entity with a Transform gets a GlobalTransform if it has none.
// A child under a parent without Transform is placed as if that parent were at the origin.
void propagate_transforms(World& world);

// Registers the transform components and propagation.
class TransformPlugin final : public Plugin {
public:
    std::string name() const override { return "engine::transform::TransformPlugin"; }
    void build(App& app) override;
};

}  // namespace engine
