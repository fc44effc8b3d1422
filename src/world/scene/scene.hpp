// Scene axes and the zone: where the zone's game-world coordinates land in the scene,
// and which of the map's tiles it is, defined once for every module that needs them.
//
// A game-world position (X, Y, Z) lies at scene (Y - 832.463, Z - 1326.41, X - 10311.3),
// scene y being up. Map files store placements mirrored against the map's 32 tiles.
#pragma once

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>

namespace scene {

inline constexpr float ORIGIN_X = 10311.3f;  // game X of the scene origin (scene z)
inline constexpr float ORIGIN_Y = 832.463f;  // game Y of the scene origin (scene x)
inline constexpr float ORIGIN_Z = 1326.41f;  // game Z of the scene origin (scene y)
inline constexpr float MIRROR = 17066.666f;  // placements are mirrored against 32 tiles
inline constexpr float CELL = 100.0f / 24.0f;  // one cell of a map chunk, 4.1666665 units
inline constexpr float TILE = 128 * CELL;  // a map tile: 16 x 16 chunks of 8 x 8 cells

// The zone: tiles x 29..31 by y 11..13 of its map. Tile x runs toward smaller game Y
// (scene x), tile y toward smaller game X (scene z).
inline constexpr std::uint32_t FIRST_TILE_X = 29, LAST_TILE_X = 31;
inline constexpr std::uint32_t FIRST_TILE_Y = 11, LAST_TILE_Y = 13;

// Whether tile (x, y) of the map is one of the zone's.
inline constexpr bool is_zone_tile(std::uint32_t x, std::uint32_t y) {
    return x >= FIRST_TILE_X && x <= LAST_TILE_X && y >= FIRST_TILE_Y && y <= LAST_TILE_Y;
}

// The zone's edges in the scene: x from -832.463 to 767.537, z from -711.3 to 888.7.
inline constexpr float ZONE_LOW_X = MIRROR - (LAST_TILE_X + 1) * TILE - ORIGIN_Y;
inline constexpr float ZONE_HIGH_X = MIRROR - FIRST_TILE_X * TILE - ORIGIN_Y;
inline constexpr float ZONE_LOW_Z = MIRROR - (LAST_TILE_Y + 1) * TILE - ORIGIN_X;
inline constexpr float ZONE_HIGH_Z = MIRROR - FIRST_TILE_Y * TILE - ORIGIN_X;

// The scene position of a stored (mirrored) placement position, as map tiles and the
// light table give them.
inline glm::vec3 from_placement(const std::array<float, 3>& p) {
    return {MIRROR - p[0] - ORIGIN_Y, p[1] - ORIGIN_Z, MIRROR - p[2] - ORIGIN_X};
}

// The game-world position (X, Y, Z) of a scene position.
inline glm::vec3 to_game(glm::vec3 at) { return {at.z + ORIGIN_X, at.x + ORIGIN_Y, at.y + ORIGIN_Z}; }

}  // namespace scene
