// The terrain plugin: starts the zone's tile threads as soon as the game is assembled.
#include <future>

#include "embedded/terrain_wesl.hpp"
#include "engine/render/material_plugin.hpp"
#include "base/loads.hpp"
#include "world/scene/scene.hpp"
#include "world/terrain/terrain.hpp"

namespace terrain {

void TerrainPlugin::build(engine::App& app) {
    Pending pending;
    // Freed with the last tile thread: by then every tile holds its own copies.
    auto shared = std::make_shared<SharedLoads>();
    {
        // The threads start together once all exist: making a thread waits for the memory
        // map that the first threads' fresh pages keep busy, and the last tile started
        // milliseconds late.
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        struct Release {
            std::promise<void>& go;
            ~Release() { go.set_value(); }
        } release{go};
        for (std::uint32_t x = scene::FIRST_TILE_X; x <= scene::LAST_TILE_X; ++x) {
            for (std::uint32_t y = scene::FIRST_TILE_Y; y <= scene::LAST_TILE_Y; ++y) {
                loading::spawn_counted([tiles = pending.tiles, x, y, shared, gate](loading::LoadGuard) {
                    gate.wait();
                    tile_thread(tiles, x, y, shared.get());
                });
            }
        }
    }
    engine::embed_asset(app, embedded::terrain_wesl);
    app.add_plugins(engine::MaterialPlugin<TerrainMaterial>{});
    app.insert_resource(std::move(pending));
    app.insert_resource(Ground{});
    app.insert_resource(DoodadModels{});
    app.insert_resource(LayerTextures{});
    app.insert_resource(collision::Colliders{});
    app.add_systems(engine::Update, &spawn_terrain);
}

}  // namespace terrain
