// Transforms, their propagation down the hierarchy, and inherited visibility.
#include "engine/core/transform.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/core/visibility.hpp"

using namespace engine;

namespace {

// Compares each component with an absolute tolerance, so one failing axis is reported by itself.
void expect_vec(glm::vec3 a, glm::vec3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Transform, LookAtPointsForwardAtTheTarget) {
    // The sun's placement: from (-1, 2.5, -1.5) toward the origin.
    Transform sun = Transform::from_xyz(-1, 2.5f, -1.5f).looking_at({0, 0, 0}, {0, 1, 0});
    // The offset to the origin is (1, -2.5, 1.5) with length sqrt(9.5), about 3.0822; dividing by
    // it gives these values, for example 1 / 3.0822 = 0.3244.
    expect_vec(sun.forward(), glm::vec3(0.3244428f, -0.8111071f, 0.4866643f));
    expect_vec(sun.right(), glm::normalize(glm::cross(sun.forward(), glm::vec3(0, 1, 0))));
    // A rotation quaternion must have unit length, or it would scale what it turns.
    EXPECT_NEAR(glm::length(sun.rotation), 1.0f, 1e-6f);
}

// Covers the inputs for which the usual basis from direction and up breaks down: a zero direction,
// an up parallel to the direction, and a zero up.
TEST(Transform, LookAtFallbacks) {
    // Target at the position: looks along -Z.
    Transform same = Transform::from_xyz(1, 2, 3).looking_at({1, 2, 3}, {0, 1, 0});
    expect_vec(same.forward(), {0, 0, -1});
    // Up parallel to the view direction: still a valid rotation looking at the target.
    Transform down = Transform::from_xyz(0, 5, 0).looking_at({0, 0, 0}, {0, 1, 0});
    expect_vec(down.forward(), {0, -1, 0});
    EXPECT_NEAR(glm::length(down.rotation), 1.0f, 1e-6f);
    // The cross product of (0, -1, 0) and (0, 1, 0) is zero, and normalising it would put NaN into
    // the rotation.
    EXPECT_FALSE(std::isnan(down.rotation.w));
    // Zero up counts as +Y.
    Transform zero_up = Transform::from_xyz(0, 0, 0).looking_at({1, 0, 0}, {0, 0, 0});
    expect_vec(zero_up.forward(), {1, 0, 0});
    expect_vec(zero_up.up(), {0, 1, 0});
}

TEST(Transform, MatrixRoundTrip) {
    // The three scale factors differ, so swapped axes would show up in the decomposed matrix.
    Transform t{{1, 2, 3}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))), {2, 3, 4}};
    Transform back = Transform::from_matrix(t.compute_matrix());
    expect_vec(back.translation, t.translation);
    expect_vec(back.scale, t.scale);
    // q and -q describe the same rotation, so the decomposition may return either; the absolute
    // dot product accepts both.
    EXPECT_NEAR(std::fabs(glm::dot(back.rotation, t.rotation)), 1.0f, 1e-5f);
    // With w = 1 the matrix applies its translation too, which makes it comparable to
    // transform_point.
    expect_vec(t.transform_point({1, 1, 1}), glm::vec3(t.compute_matrix() * glm::vec4(1, 1, 1, 1)));
}

TEST(TransformPropagation, ChildrenComposeWithTheirParents) {
    App app;
    app.add_plugins(TransformPlugin{}, VisibilityPlugin{});
    World& w = app.world();
    // The root's scale also stretches its children's offsets: the child's local x of 1 lands at 10
    // + 2 * 1 = 12.
    Entity root = w.spawn(Transform::from_xyz(10, 0, 0).with_scale({2, 2, 2}));
    Entity child = w.spawn_child(root, Transform::from_xyz(1, 0, 0));
    Entity grandchild =
        w.spawn_child(child, Transform::from_rotation(glm::angleAxis(1.5707964f, glm::vec3(0, 1, 0))));
    // The leaf's local offset (0, 0, -1) turns to (-1, 0, 0) and doubles to -2, so its world x is
    // 12 - 2 = 10.
    Entity leaf = w.spawn_child(grandchild, Transform::from_xyz(0, 0, -1));
    // Checked before the first update, so it is the spawn that adds the component and not the
    // propagation.
    EXPECT_TRUE(w.has<GlobalTransform>(root));  // required with Transform
    app.update();
    expect_vec(w.get<GlobalTransform>(child)->translation(), {12, 0, 0});
    // Rotated a quarter turn left: local -Z points to world -X, scaled by 2.
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {10, 0, 0});

    // Only the root is written and its scale of 2 remains, so the untouched child must be
    // recomputed to (0 + 2 * 1, 5, 0).
    w.get_mut<Transform>(root).write().translation = {0, 5, 0};
    app.update();
    expect_vec(w.get<GlobalTransform>(child)->translation(), {2, 5, 0});
}

// Runs one chain through reparenting, unparenting, a change deep down and the loss of its root.
// The local transforms of child and leaf stay as spawned except for the one write to the leaf, so
// each expected position is the sum of the translations then in the chain.
TEST(TransformPropagation, FollowsHierarchyChangesAndSkipsNothingThatMoved) {
    App app;
    app.add_plugins(TransformPlugin{});
    World& w = app.world();
    Entity a = w.spawn(Transform::from_xyz(100, 0, 0));
    Entity b = w.spawn(Transform::from_xyz(0, 100, 0));
    Entity child = w.spawn_child(a, Transform::from_xyz(1, 0, 0));
    Entity leaf = w.spawn_child(child, Transform::from_xyz(0, 0, 1));
    app.update();
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {101, 0, 1});

    // No Transform is written here: the change of parent alone must trigger the recomputation,
    // from a's x of 100 to b's y of 100.
    w.set_parent(child, b);  // moved under another parent
    app.update();
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {1, 100, 1});

    // The child keeps its local translation (1, 0, 0) and not its world position, so the leaf
    // drops to (1, 0, 1).
    w.remove_parent(child);  // now a root
    app.update();
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {1, 0, 1});

    w.set_parent(child, a);
    // This update settles the reparenting, so that the write to the leaf is the only change the
    // next update sees.
    app.update();
    w.get_mut<Transform>(leaf).write().translation.z = 5;  // only a deep child moves
    app.update();
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {101, 0, 5});
    // With a's 100 gone, the sum is the child's (1, 0, 0) plus the leaf's (0, 0, 5).
    w.despawn(a);  // alone: its child becomes a root
    app.update();
    expect_vec(w.get<GlobalTransform>(leaf)->translation(), {1, 0, 5});
}

// Visibility is resolved from the parent's result downwards: Hidden and Visible decide for
// themselves, while Inherited, or no value given, takes the parent's result, and a root that
// inherits is visible.
TEST(VisibilityPropagation, HiddenParentHidesInheritingChildrenOnly) {
    App app;
    app.add_plugins(TransformPlugin{}, VisibilityPlugin{});
    World& w = app.world();
    Entity root = w.spawn(Transform{}, Visibility::Hidden);
    Entity inherits = w.spawn_child(root, Transform{});  // no Visibility: inherits
    Entity forced = w.spawn_child(root, Transform{}, Visibility::Visible);
    Entity under_forced = w.spawn_child(forced, Transform{}, Visibility::Inherited);
    Entity other = w.spawn(Transform{});
    app.update();
    EXPECT_FALSE(w.get<InheritedVisibility>(root)->visible);
    EXPECT_FALSE(w.get<InheritedVisibility>(inherits)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(forced)->visible);
    // The nearest parent counts: forced is visible, so the hidden root above it no longer matters.
    EXPECT_TRUE(w.get<InheritedVisibility>(under_forced)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(other)->visible);

    // Replaces the root's Hidden value; the child must turn visible although nothing on the child
    // itself was changed.
    w.insert(root, Visibility::Inherited);
    app.update();
    EXPECT_TRUE(w.get<InheritedVisibility>(inherits)->visible);
}

}  // namespace
