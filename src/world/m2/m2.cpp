// Vanilla M2 doodad reader: header, vertices, textures, materials and the first
// embedded skin profile, cut into one sub-mesh per usable batch. Reads bytes only;
// fetching lives in load.cpp.
#include "world/m2/m2.hpp"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "data/assets/assets.hpp"

namespace m2 {

namespace {

// Header fields.
constexpr std::uint32_t VANILLA_VERSION = 256;
constexpr std::uint64_t VERSION_AT = 4;
// From here to TEXTURE_LOOKUP_AT, each constant is where a (count, offset) pair of two u32 values
// starts, which read_m2_array reads.
constexpr std::uint64_t VERTICES_AT = 68;
constexpr std::uint64_t VIEWS_AT = 76;
constexpr std::uint64_t TEXTURES_AT = 92;
constexpr std::uint64_t MATERIALS_AT = 132;
constexpr std::uint64_t TEXTURE_LOOKUP_AT = 148;

// Record sizes.
constexpr std::uint64_t VERTEX_SIZE = 48;
// These sizes are the strides between records, and a reader may use only part of one: read_batch
// takes 6 of a batch's 24 bytes.
constexpr std::uint64_t TEXTURE_SIZE = 16;
constexpr std::uint64_t MATERIAL_SIZE = 4;
constexpr std::uint64_t SUB_MESH_SIZE = 32;
constexpr std::uint64_t BATCH_SIZE = 24;

struct Vertex {
    glm::vec3 position;  // scene axes
    glm::vec3 normal;  // scene axes
    glm::vec2 uv;
};

// The name counts only for type 0; build_batch skips a batch whose texture has another type.
struct Texture {
    std::uint32_t type = 0;
    std::string name;
};

// Bit 0 of flags makes a sub-mesh unlit; blend is passed on as the file has it.
struct Material {
    std::uint16_t flags = 0;
    std::uint16_t blend = 0;
};

// Start and count are in entries of Doodad::triangles, three to a triangle, not in whole
// triangles.
struct SubMeshRange {
    std::uint16_t start = 0;
    std::uint16_t count = 0;
};

// These indices are stored as read and may point outside their lists, so build_batch tests each
// before using it.
struct Batch {
    std::uint16_t sub_mesh = 0;
    std::uint16_t material = 0;
    std::uint16_t texture_combo = 0;  // index into the texture lookup
};

// Everything of the file the doodad needs, in file form.
struct Doodad {
    std::vector<Vertex> vertices;
    std::vector<Texture> textures;
    std::vector<Material> materials;
    std::vector<std::uint16_t> texture_lookup;
    std::vector<std::uint16_t> vertex_list;  // view's vertex list: indices into vertices
    // Two lookups lead to a vertex: if an entry here is 5 and vertex_list[5] is 12, the corner is
    // vertices[12].
    std::vector<std::uint16_t> triangles;  // view's triangle list: indices into vertex_list
    std::vector<SubMeshRange> sub_meshes;
    std::vector<Batch> batches;
    // Serves build_doodad as the upper limit on the indices it may produce.
    std::size_t file_size = 0;
};

tl::unexpected<Error> fail(std::string_view message) { return tl::unexpected(Error(message)); }

tl::expected<std::uint16_t, Error> read_u16_entry(Bytes bytes, std::uint64_t at) {
    return read_u16_at(bytes, at);
}

// Bytes 12 to 19 and 40 to 47 of the record are not read.
tl::expected<Vertex, Error> read_vertex(Bytes bytes, std::uint64_t at) {
    auto position = read_vec3(bytes, at);
    auto normal = read_vec3(bytes, at + 20);
    auto u = read_f32_at(bytes, at + 32);
    auto v = read_f32_at(bytes, at + 36);
    if (!position || !normal || !u || !v) {
        return fail(OUT_OF_BOUNDS);
    }
    return Vertex{*position, *normal, {*u, *v}};
}

tl::expected<Texture, Error> read_texture(Bytes bytes, std::uint64_t at) {
    auto length = read_u32_at(bytes, at + 8);
    auto offset = read_u32_at(bytes, at + 12);
    if (!length || !offset) {
        return fail(OUT_OF_BOUNDS);
    }
    // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFF0 with a length of 0x20 would
    // wrap to 0x10 and pass, and the subspan below would then leave the file.
    if (std::uint64_t{*offset} + *length > bytes.size()) {
        return fail("texture name out of bounds");
    }
    // The limit applies to the stored length, trailing zero bytes included, and to textures of any
    // type, so one overlong name fails the whole file.
    if (*length > MAX_NAME_LENGTH) {
        return fail("texture name too long");
    }
    auto type = read_u32_at(bytes, at);
    if (!type) {
        return tl::unexpected(std::move(type.error()));
    }
    Bytes name = bytes.subspan(*offset, *length);
    // The stored length may count terminating zeros, which would otherwise become part of the
    // path.
    while (!name.empty() && name.back() == 0) {
        name = name.first(name.size() - 1);
    }
    return Texture{*type, decode_path(name)};
}

tl::expected<Material, Error> read_material(Bytes bytes, std::uint64_t at) {
    auto flags = read_u16_at(bytes, at);
    auto blend = read_u16_at(bytes, at + 2);
    if (!flags || !blend) {
        return fail(OUT_OF_BOUNDS);
    }
    return Material{*flags, *blend};
}

tl::expected<SubMeshRange, Error> read_sub_mesh(Bytes bytes, std::uint64_t at) {
    auto start = read_u16_at(bytes, at + 8);
    auto count = read_u16_at(bytes, at + 10);
    if (!start || !count) {
        return fail(OUT_OF_BOUNDS);
    }
    return SubMeshRange{*start, *count};
}

tl::expected<Batch, Error> read_batch(Bytes bytes, std::uint64_t at) {
    auto sub_mesh = read_u16_at(bytes, at + 4);
    auto material = read_u16_at(bytes, at + 10);
    auto combo = read_u16_at(bytes, at + 16);
    if (!sub_mesh || !material || !combo) {
        return fail(OUT_OF_BOUNDS);
    }
    return Batch{*sub_mesh, *material, *combo};
}

// Reads the list whose (count, offset) pair sits at `locator` into `out`.
template <class ReadElement, class T>
tl::expected<void, Error> read_list(Bytes bytes, std::uint64_t locator, std::uint64_t stride,
                                    ReadElement&& read_element, std::vector<T>& out) {
    auto array = read_m2_array(bytes, locator);
    if (!array) {
        return tl::unexpected(std::move(array.error()));
    }
    auto list = read_array(bytes, array->first, array->second, stride, read_element);
    if (!list) {
        return tl::unexpected(std::move(list.error()));
    }
    // The list is moved over only once it is complete, so a failed read leaves out as it was.
    out = std::move(*list);
    return {};
}

// Reads the header's lists, then those of the first view, into one Doodad. The first list that
// can't be read fails the whole file; whether indices between the lists fit is left to
// build_batch.
tl::expected<Doodad, Error> read_doodad(Bytes bytes) {
    // The size test comes first so that memcmp never reads past the end of a file shorter than 4
    // bytes.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "MD20", 4) != 0) {
        return fail("not a vanilla M2");
    }
    auto version = read_u32_at(bytes, VERSION_AT);
    if (!version) {
        return tl::unexpected(std::move(version.error()));
    }
    if (*version != VANILLA_VERSION) {
        return fail("not a vanilla M2");
    }
    Doodad d;
    d.file_size = bytes.size();
    if (auto r = read_list(bytes, VERTICES_AT, VERTEX_SIZE, read_vertex, d.vertices); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, TEXTURES_AT, TEXTURE_SIZE, read_texture, d.textures); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, MATERIALS_AT, MATERIAL_SIZE, read_material, d.materials); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, TEXTURE_LOOKUP_AT, 2, read_u16_entry, d.texture_lookup); !r)
        return tl::unexpected(r.error());

    auto views = read_m2_array(bytes, VIEWS_AT);
    if (!views) {
        return tl::unexpected(std::move(views.error()));
    }
    // With a count of zero the offset names no view, so it must not be followed.
    if (views->first == 0) {
        return fail("no skin profile");
    }
    // Only the first view is used: the most detailed one.
    const std::uint64_t view = views->second;
    // The view record holds (count, offset) pairs like the header's, at 0, 8, 24 and 32 from its
    // start; bytes 16 to 23 are passed over. The offsets inside those pairs count from the start
    // of the file, not of the view.
    if (auto r = read_list(bytes, view + 0, 2, read_u16_entry, d.vertex_list); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, view + 8, 2, read_u16_entry, d.triangles); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, view + 24, SUB_MESH_SIZE, read_sub_mesh, d.sub_meshes); !r)
        return tl::unexpected(r.error());
    if (auto r = read_list(bytes, view + 32, BATCH_SIZE, read_batch, d.batches); !r)
        return tl::unexpected(r.error());
    return d;
}

// The sub-mesh of one batch, or none when the batch is skipped.
tl::expected<std::optional<terrain::SubMesh>, Error> build_batch(const Doodad& d, const Batch& batch,
                                                                 std::vector<std::string>& texture_paths) {
    // A batch that points outside these lists is dropped and the rest of the model still loads,
    // whereas a bad vertex index further down fails the whole model.
    if (batch.sub_mesh >= d.sub_meshes.size() || batch.texture_combo >= d.texture_lookup.size()) {
        return std::nullopt;
    }
    const std::uint16_t texture_index = d.texture_lookup[batch.texture_combo];
    if (texture_index >= d.textures.size()) {
        return std::nullopt;
    }
    const Texture& texture = d.textures[texture_index];
    // Only type 0 names a file; the others are filled in by the game at run time.
    if (texture.type != 0) {
        return std::nullopt;
    }
    terrain::SubMesh out;
    out.texture = terrain::texture_slot(texture_paths, texture.name);
    // Without a matching material the batch is still drawn, with the blend and unlit values a new
    // SubMesh starts with.
    if (batch.material < d.materials.size()) {
        out.blend = d.materials[batch.material].blend;
        out.unlit = (d.materials[batch.material].flags & 1) != 0;
    }
    const SubMeshRange range = d.sub_meshes[batch.sub_mesh];
    if (std::size_t{range.start} + range.count > d.triangles.size()) {
        return std::nullopt;
    }
    // Maps a position in the vertex list to its index in this sub-mesh's own arrays, so the mesh
    // carries only the vertices its range uses.
    std::unordered_map<std::uint16_t, std::uint32_t> output_of;
    engine::Mesh& mesh = out.mesh;
    // The range lies inside the triangle list read from the file.
    output_of.reserve(range.count);
    mesh.indices.reserve(range.count);
    for (std::size_t k = range.start; k < std::size_t{range.start} + range.count; ++k) {
        const std::uint16_t t = d.triangles[k];
        // The order of the tests matters: vertex_list[t] may be read only once t is known to lie
        // inside the list.
        if (t >= d.vertex_list.size() || d.vertex_list[t] >= d.vertices.size()) {
            return fail("bad vertex index");
        }
        // A new entry gets the index its vertex is about to take, and a known one keeps its own.
        // Entries 7, 9, 8, 9, 7, 10 give the indices 0, 1, 2, 1, 0, 3 and four vertices.
        // Positions, normals and uvs must grow together for these indices to fit all three.
        auto [it, added] = output_of.try_emplace(t, static_cast<std::uint32_t>(mesh.positions.size()));
        if (added) {
            const Vertex& v = d.vertices[d.vertex_list[t]];
            mesh.positions.push_back(v.position);
            mesh.normals.push_back(v.normal);
            mesh.uvs.push_back(v.uv);
        }
        mesh.indices.push_back(it->second);
    }
    // The axis change in read_vec3 is a rotation and leaves the winding as the file has it, so the
    // turn is made here, once the index list is complete.
    terrain::swap_winding(mesh.indices);
    return out;
}

// Builds the sub-meshes in batch order. Skipped batches leave no gap, so a sub-mesh's place need
// not equal its batch's number, and a model with no usable batch comes back empty rather than as
// an error.
tl::expected<terrain::UnloadedModel, Error> build_doodad(const Doodad& d) {
    terrain::UnloadedModel model;
    std::size_t indices = 0;
    for (const Batch& batch : d.batches) {
        auto sub_mesh = build_batch(d, batch, model.texture_paths);
        if (!sub_mesh) {
            return tl::unexpected(std::move(sub_mesh.error()));
        }
        if (*sub_mesh) {
            indices += (*sub_mesh)->mesh.indices.size();
            // Batches may share a range, and each copies it: 1,000 batches of 24 bytes naming one
            // range of 60,000 entries would turn some 144,000 bytes into 60 million indices.
            // Testing the running total after each batch stops this at most one batch past the
            // limit.
            if (indices > d.file_size) {
                return fail(MODEL_TOO_LARGE);
            }
            model.model.sub_meshes.push_back(std::move(**sub_mesh));
        }
    }
    return model;
}

}  // namespace

// Reads the pair only; it doesn't test whether the list it describes lies inside the file.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, Error> read_m2_array(Bytes bytes, std::uint64_t p) {
    auto count = read_u32_at(bytes, p);
    if (!count) {
        return tl::unexpected(std::move(count.error()));
    }
    auto offset = read_u32_at(bytes, p + 4);
    if (!offset) {
        return tl::unexpected(std::move(offset.error()));
    }
    return std::pair{*count, *offset};
}

tl::expected<glm::vec3, Error> read_vec3(Bytes bytes, std::uint64_t offset) {
    auto x = read_f32_at(bytes, offset);
    auto y = read_f32_at(bytes, offset + 4);
    auto z = read_f32_at(bytes, offset + 8);
    if (!x || !y || !z) {
        return fail(OUT_OF_BOUNDS);
    }
    // The file's (1, 2, 3) becomes (2, 3, 1): its third number is the scene's y, the height. Being
    // a plain rotation, the same change serves positions and normals.
    return glm::vec3(*y, *z, *x);
}

// The bytes become UTF-8 text before normalizing, so names from the file end up in the same form
// as the paths doodad_path makes.
std::string decode_path(Bytes bytes) {
    return assets::normalize_asset_path(
        text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Swaps an .mdx or .mdl ending, in any letter case, for .m2, so tree.MDX gives tree.m2. Another
// ending, or none, leaves the normalized path as it is.
std::string doodad_path(std::string_view path) {
    std::string normalized = assets::normalize_asset_path(path);
    const std::size_t dot = normalized.rfind('.');
    if (dot != std::string::npos) {
        // A lower-case copy is compared, so the path itself keeps its letters.
        std::string extension = normalized.substr(dot + 1);
        for (char& c : extension) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (extension == "mdx" || extension == "mdl") {
            normalized = normalized.substr(0, dot) + ".m2";
        }
    }
    return normalized;
}

// The path serves only to head the error message; build_doodad runs only when reading succeeded.
tl::expected<terrain::UnloadedModel, Error> read_m2(std::string_view path, Bytes bytes) {
    auto model = read_doodad(bytes).and_then(build_doodad);
    if (!model) {
        return tl::unexpected(fmt::format("{}: {}", path, model.error()));
    }
    return model;
}

}  // namespace m2
