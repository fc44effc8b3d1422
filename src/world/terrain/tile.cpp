// The tile builder: one ADT root tile to a `TileData`, on the tile's own thread.
//
// [SECTION] placements   - mirrored positions and angles to scene transforms
// [SECTION] models       - each distinct model once, world objects first
// [SECTION] builder      - chunks, layer textures, placements, models, liquids
// [SECTION] thread       - the counted thread's body
#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "data/assets/assets.hpp"
#include "data/texture/texture.hpp"
#include "qel_adt/adt.hpp"
#include "world/m2/m2.hpp"
#include "world/wmo/wmo.hpp"
#include "world/scene/scene.hpp"
#include "world/terrain/chunk.hpp"
#include "world/terrain/tile.hpp"
#include "base/text.hpp"

namespace terrain {

// ---------------------------------------------------------------- [SECTION] placements

namespace {

constexpr float DEGREES = 0.017453292f;  // radians per degree

}  // namespace

glm::vec3 placement_translation(const std::array<float, 3>& p) { return scene::from_placement(p); }

glm::quat placement_rotation(const std::array<float, 3>& r) {
    const glm::quat rx = glm::angleAxis(r[0] * DEGREES, glm::vec3(1, 0, 0));
    const glm::quat ry = glm::angleAxis(r[1] * DEGREES, glm::vec3(0, 1, 0));
    const glm::quat rz = glm::angleAxis(r[2] * DEGREES, glm::vec3(0, 0, 1));
    // A vertex is turned about z first, then x, then y.
    return glm::normalize(ry * rx * rz);
}

std::unordered_map<std::uint32_t, std::string> name_offsets(const std::vector<std::string>& names) {
    std::unordered_map<std::uint32_t, std::string> out;
    std::uint32_t offset = 0;
    for (const std::string& name : names) {
        out.emplace(offset, assets::normalize_asset_path(name));
        offset += static_cast<std::uint32_t>(name.size()) + 1;
    }
    return out;
}

void sort_models_wmo_first(std::vector<std::string>& paths) {
    const auto is_wmo = [](const std::string& p) { return p.ends_with(".wmo"); };
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const std::string& a, const std::string& b) { return is_wmo(a) && !is_wmo(b); });
}

namespace {

// The model path a placement's name id resolves to through the id list and the name
// map; none when either step misses.
const std::string* resolve_name(std::uint32_t name_id, const std::vector<std::uint32_t>& ids,
                                const std::unordered_map<std::uint32_t, std::string>& names) {
    if (name_id >= ids.size()) {
        return nullptr;
    }
    auto found = names.find(ids[name_id]);
    return found == names.end() ? nullptr : &found->second;
}

std::vector<ModelPlacement> resolve_placements(const qel_adt::RootAdt& root) {
    std::vector<ModelPlacement> out;
    const auto doodad_names = name_offsets(root.models);
    for (const qel_adt::DoodadPlacement& d : root.doodad_placements) {
        const std::string* model = resolve_name(d.name_id, root.model_offsets, doodad_names);
        if (!model) {
            continue;
        }
        const float s = d.scale_factor();
        out.push_back({placement_rotation(d.rotation), placement_translation(d.position), glm::vec3(s),
                       d.unique_id, 0, *model});
    }
    const auto wmo_names = name_offsets(root.wmos);
    for (const qel_adt::WmoPlacement& w : root.wmo_placements) {
        const std::string* model = resolve_name(w.name_id, root.wmo_offsets, wmo_names);
        if (!model) {
            continue;
        }
        // The stored scale is not used: world objects stand at scale 1.
        out.push_back({placement_rotation(w.rotation), placement_translation(w.position), glm::vec3(1.0f),
                       w.unique_id + WMO_KEY_OFFSET, w.doodad_set, *model});
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] models

std::vector<std::pair<std::string, LoadedModel>> load_models(const std::vector<ModelPlacement>& placements,
                                                             ModelLoader load_wmo, ModelLoader load_m2) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> listed;
    for (const ModelPlacement& p : placements) {
        if (listed.insert(p.model).second) {
            paths.push_back(p.model);
        }
    }
    sort_models_wmo_first(paths);

    std::vector<std::pair<std::string, LoadedModel>> out;
    // Walked by index: the doodad models that world objects bring in join the list's end.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string path = paths[i];
        auto model = path.ends_with(".wmo") ? load_wmo(path) : load_m2(path);
        if (!model) {
            text::print_line(fmt::format("[terrain] model {}: {}", path, model.error()));
            continue;
        }
        for (const wmo::WmoDoodad& doodad : model->doodads) {
            if (listed.insert(doodad.name).second) {
                paths.push_back(doodad.name);
            }
        }
        out.emplace_back(path, std::move(*model));
    }
    return out;
}

// ---------------------------------------------------------------- [SECTION] builder

std::string tile_path(std::uint32_t x, std::uint32_t y) {
    return fmt::format("world/maps/{0}/{0}_{1}_{2}.adt", MAP_NAME, x, y);
}

template <class T, class Load>
tl::expected<T, Error> SharedLoads::once(std::unordered_map<std::string, Slot<T>>& slots,
                                         const std::string& key, Load load) {
    std::unique_lock lock(mutex_);
    auto found = slots.find(key);
    if (found != slots.end()) {
        Slot<T> slot = found->second;
        lock.unlock();
        return slot.get();  // waits while another tile's thread loads it
    }
    std::promise<tl::expected<T, Error>> promise;
    slots.emplace(key, promise.get_future().share());
    lock.unlock();
    try {
        tl::expected<T, Error> result = load();
        promise.set_value(result);
        return result;
    } catch (...) {
        promise.set_exception(std::current_exception());  // the waiters fail the same way
        throw;
    }
}

tl::expected<engine::Image, Error> SharedLoads::texture(const std::string& path) {
    return once(textures_, path, [&] { return texture::load_blp_image(path); });
}

tl::expected<LoadedModel, Error> SharedLoads::model(std::string_view path, const ModelLoader& load) {
    return once(models_, std::string(path), [&] { return load(path); });
}

tl::expected<std::vector<engine::Image>, Error> load_layer_textures(std::string_view path,
                                                                    const std::vector<std::string>& mtex,
                                                                    const std::vector<std::uint32_t>& ids,
                                                                    SharedLoads* shared) {
    std::vector<engine::Image> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids) {
        if (id >= mtex.size()) {
            return tl::unexpected(fmt::format("{}: no texture {}", path, id));
        }
        const std::string texture_path = assets::normalize_asset_path(mtex[id]);
        auto image = shared ? shared->texture(texture_path) : texture::load_blp_image(texture_path);
        if (!image) {
            return tl::unexpected(std::move(image.error()));
        }
        out.push_back(std::move(*image));
    }
    return out;
}

namespace {

bool qualifies(const qel_adt::McnkChunk& chunk) {
    return chunk.mcvt && chunk.mcnr && chunk.mcly && !chunk.mcly->layers.empty();
}

constexpr std::uint32_t CHUNKS_ACROSS = 16;

// The border cells of each chunk of tile (tile_x, tile_y) that hang a skirt. A skirt
// closes the crack between its edge and the neighbour's; with the neighbour in this tile
// known, it hangs only where the two edges part and this one is the higher (the crack is
// seen past the lower edge), never toward the neighbour's hole cells or a neighbour
// without ground, where it would only show. A neighbour in another of the zone's tiles is
// not known here: that side keeps every skirt. Past the zone's edge no tile comes, so
// there is no crack to close and a skirt would only hang in view of a camera outside.
std::vector<BorderCells> skirted_borders(const std::vector<qel_adt::McnkChunk>& chunks, std::uint32_t tile_x,
                                         std::uint32_t tile_y) {
    // The chunk at each place of the tile's chunk grid, the first that claims it.
    std::array<const qel_adt::McnkChunk*, CHUNKS_ACROSS * CHUNKS_ACROSS> at{};
    for (const qel_adt::McnkChunk& chunk : chunks) {
        const std::uint32_t x = chunk.header.index_x, y = chunk.header.index_y;
        if (x < CHUNKS_ACROSS && y < CHUNKS_ACROSS && at[y * CHUNKS_ACROSS + x] == nullptr) {
            at[y * CHUNKS_ACROSS + x] = &chunk;
        }
    }
    struct Facing {
        Side mine;
        Side theirs;
        std::int32_t dx, dy;
        std::uint8_t BorderCells::*cells;
    };
    static constexpr std::array<Facing, 4> FACINGS{{  // in the order of Side
        {Side::North, Side::South, 0, -1, &BorderCells::north},
        {Side::South, Side::North, 0, 1, &BorderCells::south},
        {Side::West, Side::East, -1, 0, &BorderCells::west},
        {Side::East, Side::West, 1, 0, &BorderCells::east},
    }};
    std::vector<BorderCells> out;
    out.reserve(chunks.size());
    for (const qel_adt::McnkChunk& chunk : chunks) {
        BorderCells skirted;
        const std::uint32_t x = chunk.header.index_x, y = chunk.header.index_y;
        if (qualifies(chunk) && x < CHUNKS_ACROSS && y < CHUNKS_ACROSS) {
            for (const Facing& f : FACINGS) {
                // Unsigned: the place before 0 wraps past the grid and is not known.
                const std::uint32_t nx = x + static_cast<std::uint32_t>(f.dx);
                const std::uint32_t ny = y + static_cast<std::uint32_t>(f.dy);
                const qel_adt::McnkChunk* next =
                    nx < CHUNKS_ACROSS && ny < CHUNKS_ACROSS ? at[ny * CHUNKS_ACROSS + nx] : nullptr;
                if (next == nullptr) {
                    // Off the tile's chunk grid lies the next tile, in the same direction.
                    const bool off_grid = nx >= CHUNKS_ACROSS || ny >= CHUNKS_ACROSS;
                    if (off_grid && !scene::is_zone_tile(tile_x + static_cast<std::uint32_t>(f.dx),
                                                         tile_y + static_cast<std::uint32_t>(f.dy))) {
                        skirted.*f.cells = 0;
                    }
                    continue;  // otherwise another tile's, or none: every skirt stays
                }
                if (!qualifies(*next)) {
                    skirted.*f.cells = 0;
                    continue;
                }
                const std::uint8_t their_holes = border_holes(next->header.holes_low_res).*
                                                 (FACINGS[static_cast<std::size_t>(f.theirs)].cells);
                skirted.*f.cells = cells_above(border_positions(chunk.header, *chunk.mcvt, f.mine),
                                               border_positions(next->header, *next->mcvt, f.theirs)) &
                                   static_cast<std::uint8_t>(~their_holes);
            }
        }
        out.push_back(skirted);
    }
    return out;
}

}  // namespace

tl::expected<TileTerrain, Error> build_tile_terrain(std::uint32_t x, std::uint32_t y, const qel_adt::RootAdt& root) {
    constexpr std::size_t MAX_CHUNKS = CHUNKS_ACROSS * CHUNKS_ACROSS;
    if (root.mcnk_chunks.size() > MAX_CHUNKS) {
        return tl::unexpected(fmt::format("{}: {} map chunks, a tile has at most {}", tile_path(x, y),
                                          root.mcnk_chunks.size(), MAX_CHUNKS));
    }
    TileTerrain tile;
    std::array<LiquidAccumulator, LIQUID_KINDS> liquids;
    const std::vector<BorderCells> skirted = skirted_borders(root.mcnk_chunks, x, y);
    for (std::size_t i = 0; i < root.mcnk_chunks.size(); ++i) {
        const qel_adt::McnkChunk& chunk = root.mcnk_chunks[i];
        if (!qualifies(chunk)) {
            continue;
        }
        const std::span<const qel_adt::MclyLayer> all_layers(chunk.mcly->layers);
        const auto used = all_layers.first(std::min<std::size_t>(all_layers.size(), 4));
        std::vector<std::uint32_t> layers = texture_indices(tile.texture_ids, used);
        if (chunk.mclq) {
            liquids[liquid_kind(chunk.header.flags.value)].add_chunk(chunk.header, *chunk.mclq);
        }
        std::span<const std::uint8_t> mcal;
        if (chunk.mcal) {
            mcal = chunk.mcal->data;
        }
        engine::Image alpha = build_alpha_map(used, mcal);
        tile.ground.push_back(build_ground_chunk(chunk.header, *chunk.mcvt));
        tile.chunks.push_back(
            {build_chunk_mesh(chunk.header, *chunk.mcvt, *chunk.mcnr, skirted[i]), std::move(alpha), std::move(layers)});
    }
    for (std::uint8_t kind = 0; kind < LIQUID_KINDS; ++kind) {
        if (liquids[kind].has_triangles()) {
            tile.liquids.push_back({kind, liquids[kind].build_mesh()});
        }
    }
    return tile;
}

tl::expected<TileData, Error> build_tile_from_bytes(std::uint32_t x, std::uint32_t y,
                                                    std::span<const std::uint8_t> bytes,
                                                    SharedLoads* shared) {
    const std::string path = tile_path(x, y);
    auto parsed = qel_adt::parse_adt(bytes);
    if (!parsed) {
        return tl::unexpected(parsed.error().message());
    }
    const qel_adt::RootAdt* root = parsed->root();
    if (!root) {
        return tl::unexpected(fmt::format("{}: not a root ADT", path));
    }

    auto terrain = build_tile_terrain(x, y, *root);
    if (!terrain) {
        return tl::unexpected(std::move(terrain.error()));
    }
    TileData tile;
    tile.chunks = std::move(terrain->chunks);
    tile.ground = std::move(terrain->ground);
    tile.liquids = std::move(terrain->liquids);
    auto textures = load_layer_textures(path, root->textures, terrain->texture_ids, shared);
    if (!textures) {
        return tl::unexpected(std::move(textures.error()));
    }
    tile.textures = std::move(*textures);
    for (std::uint32_t id : terrain->texture_ids) {
        tile.texture_paths.push_back(assets::normalize_asset_path(root->textures[id]));
    }
    tile.placements = resolve_placements(*root);
    const auto through_shared = [shared](ModelLoader load) -> ModelLoader {
        if (!shared) {
            return load;
        }
        return [shared, load = std::move(load)](std::string_view p) { return shared->model(p, load); };
    };
    tile.models = load_models(tile.placements, through_shared(&wmo::load_wmo), through_shared(&m2::load_m2));
    return tile;
}

tl::expected<TileData, Error> build_tile(std::uint32_t x, std::uint32_t y, SharedLoads* shared) {
    const std::string path = tile_path(x, y);
    auto bytes = assets::fetch_asset(path);
    if (!bytes) {
        return tl::unexpected(std::move(bytes.error()));
    }
    return build_tile_from_bytes(x, y, *bytes, shared);
}

// ---------------------------------------------------------------- [SECTION] thread

void tile_thread(pending::Cell<TileData> tiles, std::uint32_t x, std::uint32_t y, SharedLoads* shared) {
    auto tile = build_tile(x, y, shared);
    if (!tile) {
        text::print_line(fmt::format("[terrain] failed to load tile ({}, {}): {}", x, y, tile.error()));
        return;
    }
    tiles.push(std::move(*tile));
}

}  // namespace terrain
