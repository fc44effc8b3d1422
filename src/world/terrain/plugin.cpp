// The terrain plugin: starts the zone's tile threads as soon as the game is assembled.
#include "embedded/terrain_wesl.hpp"
#include "shell/loading.hpp"
#include "world/terrain/terrain.hpp"

namespace terrain {

void TerrainPlugin::build(engine::App& app) {
    Pending pending;
    for (std::uint32_t x = FIRST_TILE_X; x <= LAST_TILE_X; ++x) {
        for (std::uint32_t y = FIRST_TILE_Y; y <= LAST_TILE_Y; ++y) {
            loading::spawn_counted(
                [tiles = pending.tiles, x, y](loading::LoadGuard) { tile_thread(tiles, x, y); });
        }
    }
    engine::embed_asset(app, embedded::terrain_wesl);
    app.add_plugins(engine::MaterialPlugin<TerrainMaterial>{});
    app.insert_resource(std::move(pending));
    app.insert_resource(Ground{});
    app.insert_resource(DoodadModels{});
    app.insert_resource(collision::Colliders{});
    app.add_systems(engine::Update, &spawn_terrain);
}

}  // namespace terrain
