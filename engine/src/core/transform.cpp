#include "engine/core/transform.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/hierarchy.hpp"

namespace engine {

namespace {

constexpr float EPSILON = 1e-12f;

glm::vec3 normalize_or(glm::vec3 v, glm::vec3 fallback) {
    float len2 = glm::dot(v, v);
    if (!(len2 > EPSILON) || !std::isfinite(len2)) {
        return fallback;
    }
    return v / std::sqrt(len2);
}

// Some unit vector perpendicular to a unit vector.
glm::vec3 any_orthonormal(glm::vec3 v) {
    glm::vec3 other = std::fabs(v.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    return glm::normalize(glm::cross(v, other));
}

}  // namespace

glm::quat quat_from_axes(glm::vec3 right, glm::vec3 up, glm::vec3 back) {
    glm::mat3 m(right, up, back);
    return glm::normalize(glm::quat_cast(m));
}

Transform Transform::from_matrix(const glm::mat4& m) {
    Transform t;
    t.translation = glm::vec3(m[3]);
    glm::vec3 x(m[0]), y(m[1]), z(m[2]);
    t.scale = {glm::length(x), glm::length(y), glm::length(z)};
    if (glm::determinant(glm::mat3(m)) < 0.0f) {
        t.scale.x = -t.scale.x;
    }
    glm::mat3 r(x / t.scale.x, y / t.scale.y, z / t.scale.z);
    t.rotation = glm::normalize(glm::quat_cast(r));
    return t;
}

void Transform::look_to(glm::vec3 direction, glm::vec3 up_dir) {
    glm::vec3 back = -normalize_or(direction, glm::vec3(0, 0, -1));
    glm::vec3 up_n = normalize_or(up_dir, glm::vec3(0, 1, 0));
    glm::vec3 right_v = glm::cross(up_n, back);
    if (!(glm::dot(right_v, right_v) > 1e-12f)) {
        right_v = any_orthonormal(up_n);
    }
    right_v = glm::normalize(right_v);
    glm::vec3 real_up = glm::cross(back, right_v);
    rotation = quat_from_axes(right_v, real_up, back);
}

void Transform::look_at(glm::vec3 target, glm::vec3 up_dir) { look_to(target - translation, up_dir); }

Transform Transform::looking_at(glm::vec3 target, glm::vec3 up_dir) const {
    Transform t = *this;
    t.look_at(target, up_dir);
    return t;
}

glm::mat4 Transform::compute_matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

Transform Transform::mul_transform(const Transform& child) const {
    Transform t;
    t.translation = transform_point(child.translation);
    t.rotation = rotation * child.rotation;
    t.scale = scale * child.scale;
    return t;
}

void propagate_transforms(World& world) {
    // Roots: a Transform whose parent (if any) has no Transform.
    std::vector<Entity> roots;
    for (auto [e, transform] : world.query<Transform>()) {
        std::optional<Entity> parent = world.parent(e);
        if (!parent || !world.has<Transform>(*parent)) {
            roots.push_back(e);
        }
    }
    // Below the roots a subtree is recomputed only under an entity whose Transform
    // or parent link changed since the last run (or that has no GlobalTransform
    // yet); the rest keeps its matrices. Roots are always compared, which also
    // catches an entity that stopped being a child.
    struct Item {
        Entity entity;
        glm::mat4 parent_matrix;
        bool parent_dirty;
        bool root;
    };
    std::vector<Item> stack;
    for (Entity root : roots) {
        stack.push_back(Item{root, glm::mat4(1.0f), false, true});
        while (!stack.empty()) {
            Item item = stack.back();
            stack.pop_back();
            Entity e = item.entity;
            // Mut only for its change ticks: the Transform is never written here.
            Mut<Transform> local = world.get_mut<Transform>(e);
            if (!local) {
                continue;
            }
            Mut<GlobalTransform> g = world.get_mut<GlobalTransform>(e);
            bool dirty = item.root || item.parent_dirty || !g || local.is_changed();
            if (!dirty) {
                Mut<Parent> link = world.get_mut<Parent>(e);
                dirty = link && link.is_changed();
            }
            glm::mat4 global = g ? g->matrix : glm::mat4(1.0f);
            if (dirty) {
                global = item.parent_matrix * local->compute_matrix();
                if (!g) {
                    world.insert(e, GlobalTransform{global});
                } else if (g->matrix != global) {
                    g.write().matrix = global;
                } else if (item.root) {
                    dirty = false;  // an unchanged root leaves its subtree to the change checks
                }
            }
            for (Entity child : world.children(e)) {
                stack.push_back(Item{child, global, dirty, false});
            }
        }
    }
}

void TransformPlugin::build(App& app) {
    app.register_required_components<Transform, GlobalTransform>();
    app.add_systems(PostUpdate, &propagate_transforms);
}

}  // namespace engine
