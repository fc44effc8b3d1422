// Lights in physical units: a directional light's illuminance in lux, the
// ambient light's brightness scaling its colour. Both are multiplied by the
// camera's exposure.
#pragma once

#include "engine/core/color.hpp"

namespace engine {

// Shines along its entity's local -Z (its transform's forward).
struct DirectionalLight {
    Color color = Color::WHITE;
    float illuminance = 10000.0f;  // lux
    bool shadows_enabled = false;  // accepted; no shadows are drawn
};

// Resource: light from everywhere.
struct AmbientLight {
    Color color = Color::WHITE;
    float brightness = 80.0f;
    bool affects_lightmapped_meshes = true;
};

// Marker: the entity casts no shadow.
struct NotShadowCaster {};

}  // namespace engine
