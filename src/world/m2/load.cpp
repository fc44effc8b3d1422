// Doodad loading: fetch, read, then the textures.
#include <fmt/format.h>

#include "data/assets/assets.hpp"
#include "world/m2/m2.hpp"

namespace m2 {

// Fetches, parses and textures a doodad in that order, under its .m2 path; the first stage to fail
// ends the load with its error.
tl::expected<terrain::LoadedModel, Error> load_m2(std::string_view path) {
    const std::string fetch_path = doodad_path(path);
    auto bytes = assets::fetch_asset(fetch_path);
    if (!bytes) {
        return tl::unexpected(std::move(bytes.error()));
    }
    return read_m2(fetch_path, *bytes).and_then(terrain::load_model_textures);
}

}  // namespace m2
