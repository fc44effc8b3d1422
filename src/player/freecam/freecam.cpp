#include "player/freecam/freecam.hpp"

#include "engine/ecs/world.hpp"

namespace freecam {

bool on(engine::World& world) {
    const FreeCam* cam = world.get_resource<FreeCam>();
    return cam != nullptr && cam->active;
}

bool off(engine::World& world) { return !on(world); }

}  // namespace freecam
