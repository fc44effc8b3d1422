// The character model builder: one Character to a LoadedModel, on a loader thread.
// Every file is fetched and decoded here; the world only registers the results.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "data/texture/texture.hpp"
#include "player/viewer/viewer.hpp"
#include "qel_blp/blp.hpp"
#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"
#include "base/text.hpp"

namespace viewer {
namespace {

using character::CharacterAppearance;
using character::Fetch;

// Turns one character into a LoadedModel, or into the text of the error that stopped it. The
// assembled appearance names the model file; skin and skeleton are read from that file's bytes,
// and visible batches become parts. Parts refer to textures by index: group images fill the first
// slots, then come the model's own files in the order build_parts first met them, so those files
// are loaded only after the parts. A fatal error ends the build, while a failed overlay, hair or
// extra texture is only reported. model_load_thread pushes the outcome, good or bad, into the
// cell.
constexpr std::uint16_t LAST_GEOSET_ID = 1999;

// Texture kinds of the model's texture records.
constexpr std::uint8_t TEXTURE_FILE = 0, TEXTURE_BODY = 1, TEXTURE_HAIR = 6, TEXTURE_EXTRA = 8;

// The sampler of a composed texture: repeating, linear, one mip level.
engine::SamplerDescriptor composed_sampler() {
    engine::SamplerDescriptor s;
    s.address_mode_u = s.address_mode_v = s.address_mode_w = engine::AddressMode::Repeat;
    s.mag_filter = s.min_filter = engine::FilterMode::Linear;
    s.mipmap_filter = engine::FilterMode::Nearest;
    return s;
}

// Fills the slot of a texture group without layers, so the later groups keep their indices.
// batch_texture skips parts of an empty group, so no part asks for this image directly.
engine::Image white_pixel() {
    engine::Image image;
    image.width = image.height = 1;
    image.data = {255, 255, 255, 255};
    return image;
}

// Draws `overlay` over `base` at (x, y); overlay pixels outside the base are dropped
// and the base's alpha is kept.
void draw_over(engine::Image& base, const engine::Image& overlay, std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t py = 0; py < overlay.height; ++py) {
        // The sum is 64 bits wide so that a huge offset cannot wrap back into the base: y =
        // 4294967295 with py = 1 gives 4294967296, which is outside, and not row 0.
        std::uint64_t dy = std::uint64_t{py} + y;
        if (dy >= base.height) {
            // Rows only move further down from here, so none of the remaining ones can be inside.
            break;
        }
        for (std::uint32_t px = 0; px < overlay.width; ++px) {
            std::uint64_t dx = std::uint64_t{px} + x;
            if (dx >= base.width) {
                break;
            }
            // Both images must hold four bytes per pixel in rows without padding, as
            // load_rgba_texture delivers them.
            const std::uint8_t* src = &overlay.data[(std::size_t{py} * overlay.width + px) * 4];
            std::uint8_t* dst = &base.data[(dy * base.width + dx) * 4];
            std::uint32_t a = src[3];
            for (int c = 0; c < 3; ++c) {
                // An integer mix weighted by the overlay's alpha: source 200 at alpha 128 over 100
                // gives (200 * 128 + 100 * 127) / 255 = 150. Alpha 0 leaves the base as it was and
                // 255 replaces it.
                dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255 - a)) / 255);
            }
        }
    }
}

// The model vertex's attributes appended to a part's mesh.
void append_vertex(engine::Mesh& mesh, const qel_m2::M2Vertex& v) {
    // The file's z becomes the scene's y, so (1, 2, 3) turns into (2, 3, 1). Normals take the same
    // order, or the lighting would not match the shape.
    mesh.positions.emplace_back(v.position.y, v.position.z, v.position.x);
    mesh.normals.emplace_back(v.normal.y, v.normal.z, v.normal.x);
    mesh.uvs.emplace_back(v.uv.x, v.uv.y);
    const auto& b = v.bone_indices;
    mesh.joint_indices.push_back({b[0], b[1], b[2], b[3]});
    const auto& w = v.bone_weights;
    // Weights are divided by their sum so that they add up to 1: 128, 127, 0, 0 becomes about
    // 0.502, 0.498, 0, 0.
    float sum = float(w[0]) + float(w[1]) + float(w[2]) + float(w[3]);
    if (sum == 0.0f) {
        // Without any weight the division would give NaN, so the vertex follows its first bone
        // alone.
        mesh.joint_weights.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
    } else {
        mesh.joint_weights.emplace_back(w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum);
    }
}

// Everything one build reads from: the parsed model, its skin, the appearance, and the
// texture files named so far.
struct Build {
    // The three references point at objects owned by build_character_model, which must outlive
    // this struct.
    const qel_m2::M2Model& model;
    const qel_m2::SkinProfile& skin;
    const CharacterAppearance& appearance;
    // Bone indices in the vertices must stay below this.
    std::size_t bone_count = 0;
    // Unique names in order of first use. The name at position p becomes texture GROUP_TEXTURES +
    // p, so entries must not be reordered or removed once a part was built.
    std::vector<std::string> file_names;
};

// The part's texture index, or none when the batch draws nothing.
std::optional<std::size_t> batch_texture(Build& build, const qel_m2::SkinBatch& batch) {
    const qel_m2::M2Model& model = build.model;
    // A batch reaches its texture in two steps, through the lookup table and then the texture
    // list. Either index may be out of range in a damaged file, which hides the batch but does not
    // fail the build.
    if (batch.texture_combo_index >= model.texture_lookup.size()) {
        return std::nullopt;
    }
    std::uint16_t index = model.texture_lookup[batch.texture_combo_index];
    if (index >= model.textures.size()) {
        return std::nullopt;
    }
    const qel_m2::M2Texture& texture = model.textures[index];
    std::size_t group = 0;
    switch (texture.kind) {
        case TEXTURE_FILE: {
            std::string name = assets::normalize_asset_path(text::utf8_lossy(
                std::string_view(reinterpret_cast<const char*>(texture.filename.data()), texture.filename.size())));
            // Trailing zero bytes are cut before the search, so a name stored with a terminator
            // and the same name without one share a single entry.
            while (!name.empty() && name.back() == '\0') {
                name.pop_back();
            }
            auto found = std::find(build.file_names.begin(), build.file_names.end(), name);
            // Taken before push_back, which may invalidate the iterator. For a new name it equals
            // the old size, which is where the name lands: the second new file gets position 1 and
            // texture 3 + 1 = 4.
            std::size_t position = static_cast<std::size_t>(found - build.file_names.begin());
            if (found == build.file_names.end()) {
                build.file_names.push_back(name);
            }
            return GROUP_TEXTURES + position;
        }
        case TEXTURE_BODY: group = character::BODY_GROUP; break;
        case TEXTURE_HAIR: group = character::HAIR_GROUP; break;
        case TEXTURE_EXTRA: group = character::EXTRA_GROUP; break;
        default: return std::nullopt;
    }
    // The appearance supplies no layers for this group, so the batch is left out and not drawn in
    // plain white.
    if (build.appearance.texture_groups[group].empty()) {
        return std::nullopt;
    }
    return group;
}

// The part's mesh from the submesh's triangles; fails on a damaged skin or a vertex
// that names a bone the skeleton does not have.
tl::expected<engine::Mesh, std::string> part_mesh(const Build& build, const qel_m2::SkinSubmesh& submesh) {
    const qel_m2::SkinProfile& skin = build.skin;
    const std::vector<qel_m2::M2Vertex>& vertices = build.model.vertices;
    std::size_t first = submesh.index_start;
    // The end is exclusive, so a submesh may finish exactly at the last triangle entry.
    std::size_t end = first + submesh.index_count;
    if (end > skin.triangles.size()) {
        return tl::unexpected(fmt::format("damaged skin: submesh {} uses triangle entries {}..{} of {}",
                                          submesh.id, first, end, skin.triangles.size()));
    }
    engine::Mesh mesh;
    // Maps a model vertex to its place in this part's mesh, so a vertex shared by several
    // triangles is stored once: vertices 7, 9, 7 give the indices 0, 1, 0.
    std::unordered_map<std::uint16_t, std::uint32_t> local;
    for (std::size_t i = first; i < end; ++i) {
        // Triangle entries point into the skin's vertex list, which in turn points into the
        // model's vertices. Both steps are checked before use.
        std::uint16_t entry = skin.triangles[i];
        if (entry >= skin.indices.size()) {
            return tl::unexpected(fmt::format("damaged skin: triangle entry {} past the {} skin vertices",
                                              entry, skin.indices.size()));
        }
        std::uint16_t vertex = skin.indices[entry];
        if (vertex >= vertices.size()) {
            return tl::unexpected(
                fmt::format("damaged skin: vertex {} past the model's {} vertices", vertex, vertices.size()));
        }
        // The mesh's size before the append is the index the new vertex will get, so this must
        // come before append_vertex.
        auto [it, added] = local.try_emplace(vertex, static_cast<std::uint32_t>(mesh.positions.size()));
        if (added) {
            // Skinning indexes the joint list with these: one past the skeleton would
            // read another model's joints or nothing at all.
            for (std::uint8_t bone : vertices[vertex].bone_indices) {
                // All four bones are checked, even those with zero weight, because append_vertex
                // copies all four.
                if (bone >= build.bone_count) {
                    return tl::unexpected(fmt::format("damaged model: vertex {} names bone {} of {}", vertex,
                                                      bone, build.bone_count));
                }
            }
            append_vertex(mesh, vertices[vertex]);
        }
        mesh.indices.push_back(it->second);
    }
    // Reverse the winding: the file's triangles face the other way in the scene.
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        // Swapping the last two corners turns 0, 1, 2 into 0, 2, 1, which flips the facing and
        // keeps the first corner.
        std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
    }
    return mesh;
}

// Makes one part per drawable batch, in batch order; two batches on the same submesh each get
// their own mesh. A batch that is hidden, has no texture or names a missing submesh is skipped,
// but a damaged mesh fails the whole model. Also fills build.file_names through batch_texture.
tl::expected<std::vector<ModelPart>, std::string> build_parts(Build& build) {
    std::vector<ModelPart> parts;
    for (const qel_m2::SkinBatch& batch : build.skin.batches) {
        if (batch.submesh_index >= build.skin.submeshes.size()) {
            continue;
        }
        const qel_m2::SkinSubmesh& submesh = build.skin.submeshes[batch.submesh_index];
        if (!submesh_visible(submesh.id, build.appearance.geosets)) {
            continue;
        }
        std::optional<std::size_t> texture = batch_texture(build, batch);
        if (!texture) {
            continue;
        }
        ModelPart part;
        part.texture = *texture;
        // A batch with an unknown material keeps the part's defaults, blending mode 0 and lit.
        if (batch.material_index < build.model.materials.size()) {
            const qel_m2::M2Material& material = build.model.materials[batch.material_index];
            part.blend_mode = material.blending_mode;
            part.unlit = (material.flags & 1) != 0;
        }
        auto mesh = part_mesh(build, submesh);
        if (!mesh) {
            return tl::unexpected(mesh.error());
        }
        part.mesh = std::move(*mesh);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Looks at the model's whole vertex list, including submeshes that the appearance hides. Starting
// from 0 keeps the result from going negative, and NaN heights are ignored.
float model_height(const std::vector<qel_m2::M2Vertex>& vertices) {
    float height = 0.0f;
    for (const qel_m2::M2Vertex& v : vertices) {
        if (!std::isnan(v.position.z)) {
            height = std::max(height, v.position.z);
        }
    }
    return height;
}

// Lists the animations the menu can offer. Only variation 0 counts, the same rule base_sequence
// uses to find a sequence by id.
std::vector<std::uint16_t> base_animation_ids(const skeleton::Skeleton& skeleton) {
    std::vector<std::uint16_t> ids;
    for (const skeleton::AnimSequence& s : skeleton.sequences) {
        if (s.variation == 0) {
            ids.push_back(s.id);
        }
    }
    // std::unique removes only equal neighbours, so the ids must be sorted first: 4, 0, 4 becomes
    // 0, 4.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The composed group images; the body must load, the others fall back to it.
tl::expected<std::vector<engine::Image>, std::string> group_textures(const CharacterAppearance& appearance,
                                                                     const Fetch& fetch) {
    std::vector<engine::Image> images;
    for (std::size_t g = 0; g < GROUP_TEXTURES; ++g) {
        // Each pass adds exactly one image or returns, so an image's index equals its group
        // number.
        auto image = composite_skin(appearance.texture_groups[g], fetch);
        if (image) {
            images.push_back(std::move(*image));
        } else if (g == character::BODY_GROUP) {
            return tl::unexpected(image.error());
        } else {
            text::print_line(fmt::format("[viewer] using body texture instead: {}", image.error()));
            // The body comes first, so the front image is present by the time another group fails.
            // It is copied because each slot owns its image.
            images.push_back(images.front());
        }
    }
    return images;
}

}  // namespace

std::string no_visible_submeshes() { return "no visible submeshes"; }

// An id combines a group and a value: 702 is group 7 with value 2, shown only when that group is
// enabled and its choice is 2. Id 0 is shown whatever the choices are.
bool submesh_visible(std::uint16_t id,
                     const std::array<character::GeosetChoice, character::GEOSET_COUNT>& geosets) {
    if (id == 0) {
        return true;
    }
    // Keeps the group index at 19 or below; larger ids would index further into the choices.
    if (id > LAST_GEOSET_ID) {
        return false;
    }
    std::size_t g = id / 100;
    return geosets[g].enabled != 0 && geosets[g].value == id - 100 * g;
}

tl::expected<engine::Image, std::string> load_rgba_texture(std::string_view path, const Fetch& fetch) {
    auto bytes = fetch(path);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    auto blp = qel_blp::load_blp(*bytes);
    if (!blp) {
        return tl::unexpected(fmt::format("{}: {}", path, qel_blp::to_string(blp.error())));
    }
    // The header's size is checked before decoding, so an oversized image is refused without
    // unpacking it. The decoded size is checked again below, since that is the one the image is
    // built from.
    if (auto fits = texture::check_texture_size(path, blp->header.width, blp->header.height, 1); !fits) {
        return tl::unexpected(fits.error());
    }
    auto decoded = qel_blp::blp_to_image(*blp, 0);
    if (!decoded) {
        return tl::unexpected(fmt::format("{}: {}", path, qel_blp::to_string(decoded.error())));
    }
    qel_blp::DecodedImage rgba = qel_blp::to_rgba8(std::move(*decoded));
    if (auto fits = texture::check_texture_size(path, rgba.width, rgba.height, 1); !fits) {
        return tl::unexpected(fits.error());
    }
    engine::Image image;
    image.width = rgba.width;
    image.height = rgba.height;
    image.data = std::move(rgba.pixels);
    return image;
}

// The first layer sets the size of the result, and its own x and y are not used. Later layers are
// drawn in list order, so a later one covers an earlier one.
tl::expected<engine::Image, std::string> composite_skin(const std::vector<character::SkinLayer>& layers,
                                                        const Fetch& fetch) {
    if (layers.empty()) {
        return white_pixel();
    }
    auto base = load_rgba_texture(layers.front().path, fetch);
    if (!base) {
        return base;
    }
    for (std::size_t i = 1; i < layers.size(); ++i) {
        auto overlay = load_rgba_texture(layers[i].path, fetch);
        if (!overlay) {
            text::print_line(fmt::format("[viewer] skipping overlay: {}", overlay.error()));
            continue;
        }
        draw_over(*base, *overlay, layers[i].x, layers[i].y);
    }
    base->sampler = composed_sampler();
    return base;
}

// Keeps the order of `ids`. The first row with a matching id decides, rows with fewer than two
// columns are passed over, and an id without a name, say 4, becomes "#4".
std::vector<AnimationName> animation_names(const std::vector<std::uint16_t>& ids, const dbc::Dbc& table) {
    std::vector<AnimationName> out;
    for (std::uint16_t id : ids) {
        std::optional<std::string> name;
        for (const dbc::Row r : table.rows) {
            if (r.size() >= 2 && r[0] == id) {
                name = dbc::string_at(table, r[1]);
                break;
            }
        }
        out.push_back({id, name ? *name : fmt::format("#{}", id)});
    }
    return out;
}

LoadResult build_character_model(const character::Character& character, const Fetch& fetch) {
    auto appearance = character::assemble_character(character, fetch);
    if (!appearance) {
        return tl::unexpected(appearance.error());
    }
    auto bytes = fetch(appearance->model_path);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    // The skin and the skeleton are read from these same bytes further down, so the buffer has to
    // stay alive and unchanged until then.
    qel_m2::Cursor cursor(*bytes);
    auto file = qel_m2::parse_m2(cursor);
    if (!file) {
        return tl::unexpected(file.error().message());
    }
    const qel_m2::M2Model& model = file->model;
    auto skin = qel_m2::extract_embedded_skin(model, *bytes, 0);
    if (!skin) {
        return tl::unexpected(skin.error().message());
    }
    auto skeleton = skeleton::read_skeleton(model, *bytes);
    if (!skeleton) {
        return tl::unexpected(skeleton.error());
    }
    auto animation_table = character::load_table(fetch, "animationdata");
    if (!animation_table) {
        return tl::unexpected(animation_table.error());
    }

    LoadedModel loaded;
    loaded.animations = animation_names(base_animation_ids(*skeleton), *animation_table);
    loaded.height = model_height(model.vertices);
    auto groups = group_textures(*appearance, fetch);
    if (!groups) {
        return tl::unexpected(groups.error());
    }
    // The group images must go in before the model's own files, because the part indices count on
    // GROUP_TEXTURES images in front.
    loaded.textures = std::move(*groups);

    Build build{model, *skin, *appearance, skeleton->bones.size(), {}};
    auto parts = build_parts(build);
    if (!parts) {
        return tl::unexpected(parts.error());
    }
    loaded.parts = std::move(*parts);
    for (const std::string& name : build.file_names) {
        // A single layer means no drawing, just the loaded file with the composed sampler. Unlike
        // the hair or extra group, a file that cannot be loaded fails the model.
        auto image = composite_skin({{name, 0, 0}}, fetch);
        if (!image) {
            return tl::unexpected(image.error());
        }
        loaded.textures.push_back(std::move(*image));
    }
    if (loaded.parts.empty()) {
        return tl::unexpected(no_visible_submeshes());
    }
    // Moved only now, after Build took its bone count and the animation names were read. The
    // shared pointer lets the spawned model keep the skeleton after the LoadedModel is gone.
    loaded.skeleton = std::make_shared<const skeleton::Skeleton>(std::move(*skeleton));
    loaded.option_counts = appearance->option_counts;
    // The options the assembly settled on, which may differ from those asked for; spawn_model
    // writes them back to the selection.
    loaded.options = appearance->options;
    return loaded;
}

void model_load_thread(pending::Cell<PendingLoad> cell, character::Character character) {
    LoadResult result = build_character_model(character);
    std::string path = character::model_path(character);
    if (result) {
        text::print_line(fmt::format("[viewer] loaded {}: {} parts", path, result->parts.size()));
    } else {
        text::print_line(fmt::format("[viewer] failed to load {}: {}", path, result.error()));
    }
    // Failures are pushed too, so the world can show them. The character goes along because
    // find_selected_model matches results by it. The result is moved last, after the messages have
    // read it.
    cell.push(PendingLoad{character, std::move(result)});
}

}  // namespace viewer
