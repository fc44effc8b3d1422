// The demo zone: a small, complete data set for the zone the game shows, written from
// the file formats alone. Each writer puts its files under `out` in the layout the game
// fetches (lower-case game-file paths); main.cpp calls them one after another.
#pragma once

#include <cstdint>
#include <filesystem>

namespace demo {

// Area ids of the zone's map chunks: the west and north part, the rest, and a small
// glade inside the west part. The area table has a row for each.
constexpr std::uint32_t AREA_WEST = 101;
constexpr std::uint32_t AREA_EAST = 102;
constexpr std::uint32_t AREA_GLADE = 103;

// Terrain tiles and their layer textures.
void write_terrain_files(const std::filesystem::path& out);
// The world object (root and group files) and its textures.
void write_world_object_files(const std::filesystem::path& out);
// The doodad models and their textures.
void write_doodad_files(const std::filesystem::path& out);
// The light tables "light", "lightintband" and "lightfloatband".
void write_light_files(const std::filesystem::path& out);
// The four liquids' 30 animation frames each.
void write_water_files(const std::filesystem::path& out);
// Character tables and one model per race and sex the viewer offers.
void write_character_files(const std::filesystem::path& out);
// Area, ambience and sound tables, the ambience loops and the footstep sounds.
void write_sound_files(const std::filesystem::path& out);

}  // namespace demo
