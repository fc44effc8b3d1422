// World-object loading: the root file, then every group file in order, then the
// textures.
#include "data/assets/assets.hpp"
#include "world/model/model.hpp"
#include "world/wmo/wmo.hpp"

namespace wmo {

// Normalizes the root path once and builds the group names from it, so groups are looked up beside
// the root file. The groups fill one model in turn, and the first fetch or read error drops that
// half-filled model.
tl::expected<terrain::LoadedModel, Error> load_wmo(std::string_view path) {
    const std::string root_path = assets::normalize_asset_path(path);
    auto root_bytes = assets::fetch_asset(root_path);
    if (!root_bytes) {
        return tl::unexpected(std::move(root_bytes.error()));
    }
    auto root = read_root(root_path, *root_bytes);
    if (!root) {
        return tl::unexpected(std::move(root.error()));
    }
    terrain::UnloadedModel model;
    for (std::uint32_t g = 0; g < root->group_count; ++g) {
        const std::string group = group_path(root_path, g);
        auto group_bytes = assets::fetch_asset(group);
        if (!group_bytes) {
            return tl::unexpected(std::move(group_bytes.error()));
        }
        if (auto read = read_group(group, *group_bytes, root->materials, model); !read) {
            return tl::unexpected(std::move(read.error()));
        }
    }
    // read_group fills sub-meshes, walls and texture paths but no doodads, so the root's list can
    // be moved in whole.
    model.model.doodads = std::move(root->doodads);
    return terrain::load_model_textures(std::move(model));
}

}  // namespace wmo
