// Visibility with inheritance: `Visibility` is what an entity asks for; the
// computed `InheritedVisibility` says whether it is shown, taking its ancestors
// into account. Renderers draw only entities whose InheritedVisibility is visible.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app/plugin.hpp"

namespace engine {

class World;

enum class Visibility : std::uint8_t {
    Inherited,  // shown when the parent is shown (a root: shown)
    Hidden,  // hidden, with all descendants that inherit
    Visible,  // shown even under a hidden parent
};

struct InheritedVisibility {
    bool visible = true;
};

// System (PostUpdate): computes InheritedVisibility for every entity that has a
// Visibility or a Transform (a missing Visibility counts as Inherited), parents first.
void propagate_visibility(World& world);

class VisibilityPlugin final : public Plugin {
public:
    std::string name() const override { return "engine::view::VisibilityPlugin"; }
    void build(App& app) override;
};

}  // namespace engine
