// The doodad models: version-256 M2 files with their skin profile embedded, and their
// textures.
//
// [SECTION] shapes: the tree, the boulder and the barrel as meshes
// [SECTION] model file: header, records and the embedded view
// [SECTION] textures
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "blp.hpp"
#include "bytes.hpp"
#include "demo.hpp"
#include "layout.hpp"
#include "mesh.hpp"
#include "pattern.hpp"

namespace demo {

namespace {

using namespace layout;

constexpr float PI = 3.14159265f;
constexpr std::uint32_t M2_VERSION = 256;
constexpr std::size_t HEADER_SIZE = 0x144;

// ============================================================ shapes

// One part of a model: its mesh, drawn with one texture and one material.
struct Part {
    Mesh mesh;
    std::uint16_t texture = 0;  // index into the model's texture lookup
    std::uint16_t flags = 0;  // material flags
    std::uint16_t blend = 0;  // material blending mode
};

// A ring of `sides` points around the up axis.
Vec3 ring_point(float radius, float z, int i, int sides) {
    float a = 2 * PI * static_cast<float>(i) / static_cast<float>(sides);
    return {radius * std::cos(a), radius * std::sin(a), z};
}

// The side of a (possibly tapered) tube from z0 to z1, texture wrapping once around.
void add_tube(Mesh& m, float r0, float z0, float r1, float z1, int sides, float v_repeat) {
    float slope = (r0 - r1) / (z1 - z0);
    for (int i = 0; i < sides; ++i) {
        auto base = static_cast<std::uint16_t>(m.vertices.size());
        for (int k = 0; k < 2; ++k) {
            int at = i + k;
            float u = static_cast<float>(at) / static_cast<float>(sides);
            Vec3 out = ring_point(1, 0, at, sides);
            Vec3 n = normalized({out.x, out.y, slope});
            m.add(ring_point(r0, z0, at, sides), n, u, v_repeat);
            m.add(ring_point(r1, z1, at, sides), n, u, 0);
        }
        m.triangle(base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3));
        m.triangle(base, static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(base + 1));
    }
}

// A flat disc at height z facing up (or down).
void add_disc(Mesh& m, float radius, float z, int sides, bool up) {
    Vec3 n{0, 0, up ? 1.0f : -1.0f};
    std::uint16_t centre = m.add({0, 0, z}, n, 0.5f, 0.5f);
    for (int i = 0; i < sides; ++i) {
        Vec3 a = ring_point(radius, z, i, sides), b = ring_point(radius, z, i + 1, sides);
        std::uint16_t ia = m.add(a, n, 0.5f + a.x / radius / 2, 0.5f + a.y / radius / 2);
        std::uint16_t ib = m.add(b, n, 0.5f + b.x / radius / 2, 0.5f + b.y / radius / 2);
        if (up)
            m.triangle(centre, ia, ib);
        else
            m.triangle(centre, ib, ia);
    }
}

std::vector<Part> tree_parts() {
    Part trunk{{}, 0, 0, 0};
    add_tube(trunk.mesh, 0.4f, -0.5f, 0.28f, 4.0f, 7, 3);
    Part crown{{}, 1, 0x04, 1};  // two-sided leaves, cut out by their alpha
    for (int k = 0; k < 3; ++k) {
        float z = 2.6f + 2.0f * static_cast<float>(k), radius = 3.2f - 0.8f * static_cast<float>(k);
        add_tube(crown.mesh, radius, z, 0.05f, z + 3.4f, 9, 1);
        add_disc(crown.mesh, radius, z, 9, false);
    }
    return {trunk, crown};
}

std::vector<Part> boulder_parts() {
    Part rock{{}, 0, 0, 0};
    constexpr int SIDES = 10, RINGS = 7;
    auto point = [](int i, int j) {
        float a = 2 * PI * static_cast<float>(i % SIDES) / SIDES, b = PI * static_cast<float>(j) / RINGS;
        float bump = 0.8f + 0.4f * hash01(i % SIDES, j, 61);
        if (j == 0 || j == RINGS)
            bump = 1.0f;
        return Vec3{2.2f * bump * std::sin(b) * std::cos(a), 1.8f * bump * std::sin(b) * std::sin(a),
                    1.4f * bump * std::cos(b) + 0.6f};
    };
    for (int j = 0; j < RINGS; ++j)
        for (int i = 0; i < SIDES; ++i) {
            Vec3 a = point(i, j), b = point(i, j + 1), c = point(i + 1, j + 1), d = point(i + 1, j);
            Vec3 n = normalized(cross(b - a, d - a));
            if (j == 0)
                n = normalized(cross(c - b, a - b));
            float u0 = static_cast<float>(i) / SIDES * 2, u1 = static_cast<float>(i + 1) / SIDES * 2;
            float v0 = static_cast<float>(j) / RINGS, v1 = static_cast<float>(j + 1) / RINGS;
            std::uint16_t ia = rock.mesh.add(a, n, u0, v0), ib = rock.mesh.add(b, n, u0, v1);
            std::uint16_t ic = rock.mesh.add(c, n, u1, v1), id = rock.mesh.add(d, n, u1, v0);
            if (j > 0)
                rock.mesh.triangle(ia, ib, id);
            if (j < RINGS - 1)
                rock.mesh.triangle(ib, ic, id);
        }
    return {rock};
}

std::vector<Part> barrel_parts() {
    Part barrel{{}, 0, 0, 0};
    add_tube(barrel.mesh, 0.42f, 0.0f, 0.5f, 0.55f, 12, 1);
    add_tube(barrel.mesh, 0.5f, 0.55f, 0.42f, 1.1f, 12, 1);
    add_disc(barrel.mesh, 0.42f, 1.1f, 12, true);
    add_disc(barrel.mesh, 0.42f, 0.0f, 12, false);
    return {barrel};
}

// ============================================================ model file

struct Bounds {
    Vec3 min{1e9f, 1e9f, 1e9f}, max{-1e9f, -1e9f, -1e9f};
    float radius = 0;
};

Bounds bounds_of(const std::vector<Part>& parts) {
    Bounds b;
    for (const Part& p : parts)
        for (const MeshVertex& v : p.mesh.vertices) {
            b.min = {std::min(b.min.x, v.position.x), std::min(b.min.y, v.position.y),
                     std::min(b.min.z, v.position.z)};
            b.max = {std::max(b.max.x, v.position.x), std::max(b.max.y, v.position.y),
                     std::max(b.max.z, v.position.z)};
            b.radius =
                std::max(b.radius, std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y +
                                             v.position.z * v.position.z));
        }
    return b;
}

void vec3(ByteWriter& w, Vec3 v) {
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
}

// Header fields of layout A (versions 256 to 263): where each array locator sits.
enum HeaderField : std::size_t {
    NAME = 0x008,
    GLOBAL_SEQUENCES = 0x014,
    SEQUENCES = 0x01C,
    SEQUENCE_LOOKUP = 0x024,
    BONES = 0x034,
    VERTICES = 0x044,
    VIEWS = 0x04C,
    TEXTURES = 0x05C,
    TRANSPARENCY = 0x064,
    REPLACEABLE_TEXTURE_LOOKUP = 0x07C,
    MATERIALS = 0x084,
    BONE_LOOKUP = 0x08C,
    TEXTURE_LOOKUP = 0x094,
    TEXTURE_UNIT_LOOKUP = 0x09C,
    TRANSPARENCY_LOOKUP = 0x0A4,
    TEXTURE_ANIMATION_LOOKUP = 0x0AC,
    BOUNDING_BOX = 0x0B4,
    COLLISION_BOX = 0x0D0,
};

// Appends `data` on a 16-byte boundary and returns its offset.
std::uint32_t append(ByteWriter& w, const Bytes& data) {
    w.zeros((16 - w.size() % 16) % 16);
    auto at = static_cast<std::uint32_t>(w.size());
    w.bytes(data);
    return at;
}

// Appends an array of `count` records and points the header locator at `field` to it.
void array(ByteWriter& w, std::size_t field, std::uint32_t count, const Bytes& records) {
    std::uint32_t at = count > 0 ? append(w, records) : 0;
    w.put_u32(field, count);
    w.put_u32(field + 4, at);
}

Bytes u16_list(std::initializer_list<std::uint16_t> values) {
    ByteWriter w;
    for (std::uint16_t v : values)
        w.u16(v);
    return w.take();
}

// An empty track header of 28 bytes (versions up to 263): no ranges, times or values.
void empty_track(ByteWriter& w) {
    w.u16(0);  // no interpolation
    w.u16(0xFFFF);  // no global sequence
    w.zeros(24);
}

Bytes model_file(const DoodadFile& file, const std::vector<Part>& parts) {
    Bounds bounds = bounds_of(parts);
    ByteWriter w;
    w.text("MD20");
    w.u32(M2_VERSION);
    w.zeros(HEADER_SIZE - w.size());

    std::string name = file.path;
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    ByteWriter text;
    text.cstring(name);
    array(w, NAME, static_cast<std::uint32_t>(text.size()), text.data());

    // One looping stand sequence, 68 bytes.
    ByteWriter seq;
    seq.u16(0);  // Stand
    seq.u16(0);  // variation
    seq.u32(0);  // start
    seq.u32(3000);  // end
    seq.f32(0);  // movement speed
    seq.u32(0x20);  // looping
    seq.i16(0x7FFF);  // frequency
    seq.u16(0);
    seq.u32(0);  // replay range
    seq.u32(0);
    seq.u32(150);  // blend time
    vec3(seq, bounds.min);
    vec3(seq, bounds.max);
    seq.f32(bounds.radius);
    seq.i16(-1);  // no next sequence
    seq.u16(0);  // alias
    array(w, SEQUENCES, 1, seq.data());
    array(w, SEQUENCE_LOOKUP, 1, u16_list({0}));

    // One still root bone, 108 bytes.
    ByteWriter bone;
    bone.i32(-1);  // no key bone
    bone.u32(0);
    bone.i16(-1);  // no parent
    bone.u16(0);
    for (int t = 0; t < 3; ++t)
        empty_track(bone);
    vec3(bone, {});
    array(w, BONES, 1, bone.data());
    array(w, BONE_LOOKUP, 1, u16_list({0}));

    // Vertices of all parts, each fully bound to the root bone.
    ByteWriter vertices, lookup, properties, triangles, submeshes, batches, materials;
    std::uint32_t vertex_count = 0, corner_count = 0;
    for (std::uint16_t p = 0; p < parts.size(); ++p) {
        const Mesh& mesh = parts[p].mesh;
        for (const MeshVertex& v : mesh.vertices) {
            vec3(vertices, v.position);
            vertices.bytes(std::array<std::uint8_t, 8>{255, 0, 0, 0, 0, 0, 0, 0});
            vec3(vertices, v.normal);
            vertices.f32(v.u);
            vertices.f32(v.v);
            vertices.f32(0);
            vertices.f32(0);
            lookup.u16(static_cast<std::uint16_t>(vertex_count + (&v - mesh.vertices.data())));
            properties.u32(0);
        }
        for (std::uint16_t corner : file_triangles(mesh.triangles))
            triangles.u16(static_cast<std::uint16_t>(vertex_count + corner));
        Vec3 centre = (bounds.min + bounds.max) * 0.5f;
        submeshes.u16(0);  // id
        submeshes.u16(0);  // level
        submeshes.u16(static_cast<std::uint16_t>(vertex_count));
        submeshes.u16(static_cast<std::uint16_t>(mesh.vertices.size()));
        submeshes.u16(static_cast<std::uint16_t>(corner_count));
        submeshes.u16(static_cast<std::uint16_t>(mesh.triangles.size()));
        submeshes.u16(1);  // bones
        submeshes.u16(0);  // first bone lookup entry
        vec3(submeshes, centre);
        submeshes.f32(bounds.radius);

        batches.u8(0x10);  // flags
        batches.i8(0);  // priority plane
        batches.u16(0);  // shader
        batches.u16(p);  // submesh
        batches.u16(p);  // geoset
        batches.u16(0xFFFF);  // no colour
        batches.u16(p);  // material
        batches.u16(0);  // material layer
        batches.u16(1);  // texture count
        batches.u16(parts[p].texture);  // texture lookup entry
        batches.u16(0);  // texture unit lookup entry
        batches.u16(0);  // transparency lookup entry
        batches.u16(0);  // texture animation lookup entry

        materials.u16(parts[p].flags);
        materials.u16(parts[p].blend);
        vertex_count += static_cast<std::uint32_t>(mesh.vertices.size());
        corner_count += static_cast<std::uint32_t>(mesh.triangles.size());
    }
    array(w, VERTICES, vertex_count, vertices.data());
    array(w, MATERIALS, static_cast<std::uint32_t>(parts.size()), materials.data());

    // Textures: the file names, each with its terminating NUL.
    ByteWriter textures;
    std::vector<std::uint16_t> texture_lookup;
    for (std::uint32_t t = 0; t < file.texture_count; ++t) {
        ByteWriter filename;
        filename.cstring(file.textures[t].name);
        std::uint32_t at = append(w, filename.data());
        textures.u32(0);  // a plain file texture
        textures.u32(3);  // wraps in both directions
        textures.u32(static_cast<std::uint32_t>(filename.size()));
        textures.u32(at);
        texture_lookup.push_back(static_cast<std::uint16_t>(t));
    }
    array(w, TEXTURES, file.texture_count, textures.data());
    ByteWriter lookup_table;
    for (std::uint16_t t : texture_lookup)
        lookup_table.u16(t);
    array(w, TEXTURE_LOOKUP, file.texture_count, lookup_table.data());
    array(w, TEXTURE_UNIT_LOOKUP, 1, u16_list({0}));
    array(w, REPLACEABLE_TEXTURE_LOOKUP, 1, u16_list({0xFFFF}));
    array(w, TEXTURE_ANIMATION_LOOKUP, 1, u16_list({0xFFFF}));

    // One fully opaque transparency track: a single key 1.0 at time 0.
    ByteWriter times, values;
    times.u32(0);
    values.f32(1.0f);
    std::uint32_t times_at = append(w, times.data()), values_at = append(w, values.data());
    ByteWriter track;
    track.u16(0);
    track.u16(0xFFFF);
    track.u32(0);  // no ranges
    track.u32(0);
    track.u32(1);
    track.u32(times_at);
    track.u32(1);
    track.u32(values_at);
    array(w, TRANSPARENCY, 1, track.data());
    array(w, TRANSPARENCY_LOOKUP, 1, u16_list({0}));

    // The embedded view: vertex lookup, triangles, per-vertex bone properties,
    // submeshes and batches, then its 44-byte record.
    std::uint32_t lookup_at = append(w, lookup.data()), triangles_at = append(w, triangles.data());
    std::uint32_t properties_at = append(w, properties.data()), submeshes_at = append(w, submeshes.data());
    std::uint32_t batches_at = append(w, batches.data());
    ByteWriter view;
    for (auto [count, at] : std::array<std::pair<std::uint32_t, std::uint32_t>, 5>{
             {{vertex_count, lookup_at},
              {corner_count, triangles_at},
              {vertex_count, properties_at},
              {static_cast<std::uint32_t>(parts.size()), submeshes_at},
              {static_cast<std::uint32_t>(parts.size()), batches_at}}}) {
        view.u32(count);
        view.u32(at);
    }
    view.u32(21);  // most bones a vertex buffer may use
    array(w, VIEWS, 1, view.data());

    // Bounding and collision boxes alike: the corners, then the radius.
    auto put_vec3 = [&w](std::size_t at, Vec3 v) {
        w.put_u32(at, float_cell(v.x));
        w.put_u32(at + 4, float_cell(v.y));
        w.put_u32(at + 8, float_cell(v.z));
    };
    for (std::size_t field : {std::size_t{BOUNDING_BOX}, std::size_t{COLLISION_BOX}}) {
        put_vec3(field, bounds.min);
        put_vec3(field + 12, bounds.max);
        w.put_u32(field + 24, float_cell(bounds.radius));
    }
    return w.take();
}

// ============================================================ textures

Image bark_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
        float furrow =
            0.5f + 0.5f * std::sin((x / s * 10 + 0.6f * fractal_noise(x / s * 4, y / s * 4, 71, 4)) * 2 * PI);
        return shade(Rgba{96, 66, 40}, 0.6f + 0.5f * furrow);
    });
}

// Leaf clusters with clear gaps between them, so the crown's edge shows through.
Image leaves_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
        float n = fractal_noise(x / s * 8, y / s * 8, 72, 8);
        Rgba c = shade(Rgba{40, 110, 45}, 0.7f + 0.6f * n);
        c.a = n > 0.32f ? 255 : 0;
        return c;
    });
}

Image boulder_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s](std::uint32_t x, std::uint32_t y) {
        float n = fractal_noise(x / s * 6, y / s * 6, 73, 6);
        Rgba c = shade(Rgba{140, 136, 128}, 0.65f + 0.55f * n);
        return value_noise(x / s * 12, y / s * 12, 74, 12) > 0.8f ? mix(c, Rgba{80, 120, 60}, 0.7f) : c;
    });
}

// Staves with dark iron hoops.
Image barrel_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s, size](std::uint32_t x, std::uint32_t y) {
        bool hoop = (y * 8 / size) % 4 == 1;
        bool seam = x % (size / 8) == 0;
        Rgba wood = shade(Rgba{150, 100, 55}, 0.8f + 0.3f * value_noise(x / s * 8, y / s * 32, 75, 8));
        if (hoop)
            return Rgba{50, 50, 55};
        return seam ? shade(wood, 0.6f) : wood;
    });
}

}  // namespace

void write_doodad_files(const std::filesystem::path& out) {
    std::array<std::vector<Part>, DOODAD_MODEL_COUNT> parts{tree_parts(), boulder_parts(), barrel_parts()};
    std::array<std::array<Image, 2>, DOODAD_MODEL_COUNT> pictures{{
        {bark_picture(DOODADS[TREE].textures[0].size), leaves_picture(DOODADS[TREE].textures[1].size)},
        {boulder_picture(DOODADS[BOULDER].textures[0].size), {}},
        {barrel_picture(DOODADS[BARREL].textures[0].size), {}},
    }};
    for (std::uint32_t m = 0; m < DOODAD_MODEL_COUNT; ++m) {
        const DoodadFile& file = DOODADS[m];
        write_file(out, file.path, model_file(file, parts[m]));
        for (std::uint32_t t = 0; t < file.texture_count; ++t)
            write_file(out, file.textures[t].path, encode_blp(pictures[m][t], file.textures[t].kind));
    }
}

}  // namespace demo
