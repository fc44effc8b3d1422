// Parent/child links. Kept in step by World::set_parent / remove_parent and the
// despawn functions; never edit these components directly.
#pragma once

#include <vector>

#include "engine/ecs/entity.hpp"

namespace engine {

// On a child: its parent.
struct Parent {
    Entity entity;
};

// On a parent: its children in the order they were attached.
struct Children {
    std::vector<Entity> entities;
};

}  // namespace engine
