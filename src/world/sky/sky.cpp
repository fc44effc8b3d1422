/*
 * Builds a fixed, self-contained sky record from constants, so a caller has usable colours and fog
 * distances without reading any table.
 */
#include "world/sky/sky.hpp"

namespace lighting {

Sky default_sky() {
    const engine::Color horizon = engine::Color::srgb(0.45f, 0.6f, 0.8f);
    const engine::Color water = engine::Color::srgb(0.2f, 0.3f, 0.4f);
    const engine::Color ocean = engine::Color::srgb(0.1f, 0.2f, 0.35f);
    Sky sky;
    // Order follows the entry numbers of Sky: horizon fills 3 to 7, so the dome below its top
    // entry and the fog share one colour.
    sky.colors = {engine::Color::srgb(0.8f, 0.8f, 0.75f),
                  engine::Color::srgb(0.4f, 0.4f, 0.45f),
                  engine::Color::srgb(0.2f, 0.35f, 0.7f),
                  horizon,
                  horizon,
                  horizon,
                  horizon,
                  horizon,
                  water,
                  water,
                  ocean,
                  ocean};
    sky.fog_start = 150.0f;
    sky.fog_end = DEFAULT_FOG_END;
    return sky;
}

}  // namespace lighting
