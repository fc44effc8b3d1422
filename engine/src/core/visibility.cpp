/*
 * Works out whether each entity is visible given its ancestors and stores the answer in
 * InheritedVisibility. Entities with a Visibility or a Transform take part; a walk starts at those
 * whose parent does not, and carries each result down to the children.
 */
#include "engine/core/visibility.hpp"

#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/core/transform.hpp"

namespace engine {

namespace {

bool takes_part(const World& world, Entity e) { return world.has<Visibility>(e) || world.has<Transform>(e); }

}  // namespace

void propagate_visibility(World& world) {
    std::vector<Entity> roots;
    auto consider = [&](Entity e) {
        std::optional<Entity> parent = world.parent(e);
        if (!parent || !takes_part(world, *parent)) {
            roots.push_back(e);
        }
    };
    for (auto [e, v] : world.query<Visibility>()) {
        consider(e);
    }
    // Entities with both components were considered above; the filter keeps them from becoming
    // roots twice.
    for (auto [e, t] : world.query<Transform>(Without<Visibility>{})) {
        consider(e);
    }
    std::vector<std::pair<Entity, bool>> stack;
    for (Entity root : roots) {
        stack.emplace_back(root, true);
        while (!stack.empty()) {
            auto [e, parent_visible] = stack.back();
            stack.pop_back();
            if (!takes_part(world, e)) {
                continue;
            }
            const Visibility* v = world.get<Visibility>(e);
            Visibility mode = v ? *v : Visibility::Inherited;
            // Visible overrides a hidden parent: under a Hidden root, a Visible child is shown,
            // and so is its Inherited child.
            bool visible = mode == Visibility::Visible || (mode == Visibility::Inherited && parent_visible);
            if (Mut<InheritedVisibility> iv = world.get_mut<InheritedVisibility>(e)) {
                // Written only on a difference, so that change detection does not report every
                // entity in every frame.
                if (iv->visible != visible) {
                    iv.write().visible = visible;
                }
            } else {
                world.insert(e, InheritedVisibility{visible});
            }
            for (Entity child : world.children(e)) {
                stack.emplace_back(child, visible);
            }
        }
    }
}

void VisibilityPlugin::build(App& app) {
    app.register_required_components<Visibility, InheritedVisibility>();
    app.add_systems(PostUpdate, &propagate_visibility);
}

}  // namespace engine
