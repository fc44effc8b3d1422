// The world object: a stone tower with a door toward the origin, a plank floor and a
// roof, as a root file and two group files, and its textures.
//
// [SECTION] geometry: the two groups as meshes per material
// [SECTION] root file
// [SECTION] group files
// [SECTION] textures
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

constexpr std::uint32_t WMO_VERSION = 17;
constexpr float HALF = 6.0f;  // half the tower's width
constexpr float WALL = 0.8f;  // wall thickness
constexpr float HEIGHT = 9.0f;  // wall height
constexpr float DOOR_HALF = 1.5f;  // half the door's width
constexpr float DOOR_HEIGHT = 5.0f;
constexpr float EAVES = 7.2f;  // half the roof's width
constexpr float APEX = 14.5f;
constexpr float TILES = 0.25f;  // texture repeats per unit

enum Material : std::uint8_t { STONE, PLANKS, ROOF, MATERIAL_COUNT };
constexpr std::uint8_t MOPY_COLLIDE = 0x08;
constexpr std::uint8_t MOPY_RENDER = 0x20;
constexpr std::uint32_t GROUP_EXTERIOR = 0x8;

// ============================================================ geometry

// One group: a mesh per material, drawn as one batch each.
struct Group {
    const char* name;
    std::array<Mesh, MATERIAL_COUNT> meshes;
};

// An upright wall panel from (x0, y0) to (x1, y1) between heights z0 and z1, facing
// to the left of the direction from its first to its second corner.
void panel(Mesh& m, float x0, float y0, float x1, float y1, float z0, float z1) {
    m.quad({x0, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y0, z1}, TILES);
}

// The walls seen from outside and inside (outward faces run counter-clockwise around
// the tower), the door's jambs and lintel, the wall tops and the floor.
Group walls_group() {
    Group g{"TowerWalls", {}};
    Mesh& stone = g.meshes[STONE];
    for (float r : {HALF, HALF - WALL}) {
        float s = r == HALF ? 1.0f : -1.0f;  // inner faces look the other way
        auto wall = [&](float x0, float y0, float x1, float y1, float z0, float z1) {
            if (s > 0)
                panel(stone, x0, y0, x1, y1, z0, z1);
            else
                panel(stone, x1, y1, x0, y0, z0, z1);
        };
        wall(r, -r, r, r, 0, HEIGHT);  // north
        wall(r, r, -r, r, 0, HEIGHT);  // west
        wall(-r, -r, r, -r, 0, HEIGHT);  // east
        // South, with the door: the panels beside it and the lintel above.
        wall(-r, r, -r, DOOR_HALF, 0, HEIGHT);
        wall(-r, -DOOR_HALF, -r, -r, 0, HEIGHT);
        wall(-r, DOOR_HALF, -r, -DOOR_HALF, DOOR_HEIGHT, HEIGHT);
    }
    float in = -HALF + WALL;
    panel(stone, in, DOOR_HALF, -HALF, DOOR_HALF, 0, DOOR_HEIGHT);  // jamb on the west side
    panel(stone, -HALF, -DOOR_HALF, in, -DOOR_HALF, 0, DOOR_HEIGHT);  // jamb on the east side
    stone.quad({-HALF, DOOR_HALF, DOOR_HEIGHT}, {in, DOOR_HALF, DOOR_HEIGHT}, {in, -DOOR_HALF, DOOR_HEIGHT},
               {-HALF, -DOOR_HALF, DOOR_HEIGHT}, TILES);  // under the lintel, facing down
    float o = HALF, i = HALF - WALL;
    for (int side = 0; side < 4; ++side) {  // wall tops, facing up
        auto turn = [side](float x, float y) {
            for (int k = 0; k < side; ++k) {
                float t = x;
                x = -y;
                y = t;
            }
            return std::pair{x, y};
        };
        auto [ax, ay] = turn(o, -o);
        auto [bx, by] = turn(o, o);
        auto [cx, cy] = turn(i, i);
        auto [dx, dy] = turn(i, -i);
        stone.quad({ax, ay, HEIGHT}, {bx, by, HEIGHT}, {cx, cy, HEIGHT}, {dx, dy, HEIGHT}, TILES);
    }
    g.meshes[PLANKS].quad({-i, i, 0.05f}, {-i, -i, 0.05f}, {i, -i, 0.05f}, {i, i, 0.05f}, TILES);
    return g;
}

// A pyramid roof on the walls, with its underside.
Group roof_group() {
    Group g{"TowerRoof", {}};
    Mesh& roof = g.meshes[ROOF];
    std::array<Vec3, 4> eaves{Vec3{EAVES, -EAVES, HEIGHT}, Vec3{EAVES, EAVES, HEIGHT},
                              Vec3{-EAVES, EAVES, HEIGHT}, Vec3{-EAVES, -EAVES, HEIGHT}};
    Vec3 apex{0, 0, APEX};
    for (std::size_t k = 0; k < 4; ++k) {
        Vec3 a = eaves[k], b = eaves[(k + 1) % 4];
        Vec3 n = normalized(cross(b - a, apex - a));
        std::uint16_t ia = roof.add(a, n, 0, 2), ib = roof.add(b, n, 2, 2), ic = roof.add(apex, n, 1, 0);
        roof.triangle(ia, ib, ic);
    }
    roof.quad(eaves[0], eaves[3], eaves[2], eaves[1], TILES);  // underside, facing down
    return g;
}

// ============================================================ root file

void vec3(ByteWriter& w, Vec3 v) {
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
}

// A name block holds each name with its NUL, padded to a 4-byte boundary; these are
// the names' offsets in it.
std::vector<std::uint32_t> name_offsets(const std::vector<const char*>& names) {
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 0;
    for (const char* name : names) {
        offsets.push_back(at);
        at += (static_cast<std::uint32_t>(std::string_view(name).size()) + 1 + 3) / 4 * 4;
    }
    return offsets;
}

// Writes a name block and returns the names' offsets.
std::vector<std::uint32_t> name_block(ByteWriter& w, std::string_view id,
                                      const std::vector<const char*>& names) {
    std::size_t at = w.begin_chunk(id);
    for (const char* name : names) {
        w.cstring(name);
        w.zeros((4 - (w.size() - at - 8) % 4) % 4);
    }
    w.end_chunk(at);
    return name_offsets(names);
}

void empty_chunk(ByteWriter& w, std::string_view id) { w.end_chunk(w.begin_chunk(id)); }

struct Doodad {
    std::uint32_t model;  // a DoodadModel
    Vec3 position;
    float yaw;  // degrees about the up axis
    float scale;
};

// Set 0 (always shown): two barrels inside. Set 1: a barrel and a small boulder at the door.
constexpr std::array<Doodad, TOWER_DOODADS> TOWER_DOODAD_LIST{{
    {BARREL, {3.0f, 3.0f, 0.05f}, 0, 1.0f},
    {BARREL, {3.2f, -3.0f, 0.05f}, 40, 1.0f},
    {BARREL, {-7.5f, 3.0f, 0.0f}, 15, 1.0f},
    {BOULDER, {-8.0f, -3.5f, -0.3f}, 70, 0.35f},
}};
constexpr std::array<std::pair<const char*, std::uint32_t>, TOWER_DOODAD_SETS> TOWER_SETS{{
    {"Set_$DefaultGlobal", 2},
    {"Set_Doorstep", 2},
}};

Bytes root_file(const std::array<Group, 2>& groups) {
    ByteWriter w;
    std::size_t at = w.begin_chunk("MVER");
    w.u32(WMO_VERSION);
    w.end_chunk(at);

    Vec3 low{-EAVES, -EAVES, 0}, high{EAVES, EAVES, APEX};
    at = w.begin_chunk("MOHD");
    w.u32(static_cast<std::uint32_t>(TOWER_TEXTURES.size()));
    w.u32(static_cast<std::uint32_t>(groups.size()));
    w.u32(0);  // portals
    w.u32(0);  // lights
    w.u32(2);  // doodad names
    w.u32(TOWER_DOODADS);
    w.u32(TOWER_DOODAD_SETS);
    w.u32(0xFF505050);  // ambient colour
    w.u32(0);  // area table id
    vec3(w, low);
    vec3(w, high);
    w.u16(0);
    w.u16(0);
    w.end_chunk(at);

    std::vector<const char*> texture_names;
    for (const TextureFile& t : TOWER_TEXTURES)
        texture_names.push_back(t.name);
    std::vector<std::uint32_t> texture_offsets = name_block(w, "MOTX", texture_names);

    at = w.begin_chunk("MOMT");
    for (std::size_t m = 0; m < MATERIAL_COUNT; ++m) {
        w.u32(0);  // flags: lit
        w.u32(0);  // shader
        w.u32(0);  // blend mode: opaque
        w.u32(texture_offsets[m]);  // texture 1
        w.u32(0xFF000000);  // emissive colour
        w.u32(0xFF000000);
        w.u32(0);  // texture 2
        w.u32(0xFF808080);  // diffuse colour
        w.u32(0);  // ground type
        w.u32(0);  // texture 3
        w.u32(0);
        w.u32(0);
        w.zeros(16);  // filled in by the client at run time
    }
    w.end_chunk(at);

    std::vector<std::uint32_t> group_names = name_block(w, "MOGN", {groups[0].name, groups[1].name});
    at = w.begin_chunk("MOGI");
    for (std::size_t g = 0; g < groups.size(); ++g) {
        w.u32(GROUP_EXTERIOR);
        vec3(w, low);
        vec3(w, high);
        w.i32(static_cast<std::int32_t>(group_names[g]));
    }
    w.end_chunk(at);
    at = w.begin_chunk("MOSB");
    w.u32(0);  // no skybox
    w.end_chunk(at);
    for (std::string_view id : {"MOPV", "MOPT", "MOPR", "MOVV", "MOVB", "MOLT"})
        empty_chunk(w, id);

    at = w.begin_chunk("MODS");
    std::uint32_t first = 0;
    for (auto [name, count] : TOWER_SETS) {
        std::string padded(name);
        padded.resize(20, '\0');
        w.text(padded);
        w.u32(first);
        w.u32(count);
        w.u32(0);
        first += count;
    }
    w.end_chunk(at);
    std::vector<std::uint32_t> model_names =
        name_block(w, "MODN", {DOODADS[BARREL].name, DOODADS[BOULDER].name});
    at = w.begin_chunk("MODD");
    for (const Doodad& d : TOWER_DOODAD_LIST) {
        w.u32(model_names[d.model == BARREL ? 0 : 1]);  // name offset; no flags in the top byte
        vec3(w, d.position);
        float half = d.yaw * 3.14159265f / 360.0f;
        w.f32(0);  // rotation about the up axis, as x, y, z, w
        w.f32(0);
        w.f32(std::sin(half));
        w.f32(std::cos(half));
        w.f32(d.scale);
        w.u32(0xFF7F7F7F);  // colour
    }
    w.end_chunk(at);

    at = w.begin_chunk("MFOG");
    w.u32(0);
    vec3(w, {});
    w.f32(0);  // inner radius
    w.f32(0);  // outer radius
    w.f32(444.4f);  // fog end
    w.f32(0.25f);  // fog start, as a share of the end
    w.u32(0xFF808080);
    w.f32(222.2f);  // under water
    w.f32(-0.5f);
    w.u32(0xFF203040);
    w.end_chunk(at);
    return w.take();
}

// ============================================================ group files

Bytes group_file(const Group& group, std::uint32_t name_offset) {
    ByteWriter mopy, movi, movt, monr, motv, moba;
    std::uint16_t base = 0;
    std::uint32_t first_index = 0;
    std::uint16_t batches = 0;
    for (std::uint8_t m = 0; m < MATERIAL_COUNT; ++m) {
        const Mesh& mesh = group.meshes[m];
        if (mesh.triangles.empty())
            continue;
        for (const MeshVertex& v : mesh.vertices) {
            vec3(movt, v.position);
            vec3(monr, v.normal);
            motv.f32(v.u);
            motv.f32(v.v);
        }
        std::vector<std::uint16_t> corners = file_triangles(mesh.triangles);
        for (std::uint16_t c : corners)
            movi.u16(static_cast<std::uint16_t>(base + c));
        for (std::size_t t = 0; t < corners.size() / 3; ++t) {
            mopy.u8(MOPY_RENDER | MOPY_COLLIDE);
            mopy.u8(m);
        }
        // Batch: a rough box (six i16), the index range, the vertex range, the material.
        for (int k = 0; k < 3; ++k)
            moba.i16(-8);
        for (int k = 0; k < 3; ++k)
            moba.i16(15);
        moba.u32(first_index);
        moba.u16(static_cast<std::uint16_t>(corners.size()));
        moba.u16(base);
        moba.u16(static_cast<std::uint16_t>(base + mesh.vertices.size() - 1));
        moba.u8(0);
        moba.u8(m);
        base = static_cast<std::uint16_t>(base + mesh.vertices.size());
        first_index += static_cast<std::uint32_t>(corners.size());
        ++batches;
    }

    ByteWriter w;
    std::size_t at = w.begin_chunk("MVER");
    w.u32(WMO_VERSION);
    w.end_chunk(at);
    std::size_t mogp = w.begin_chunk("MOGP");
    w.u32(name_offset);
    w.u32(0);  // no descriptive name
    w.u32(GROUP_EXTERIOR);
    vec3(w, {-EAVES, -EAVES, 0});
    vec3(w, {EAVES, EAVES, APEX});
    w.u16(0);  // first portal
    w.u16(0);  // portals
    w.u16(0);  // transparent batches
    w.u16(0);  // interior batches
    w.u16(batches);
    w.u16(0);
    w.u32(0);  // fogs
    w.u32(0);  // liquid
    w.u32(0);  // area table id
    w.u32(0);
    w.u32(0);
    for (auto [id, data] : std::array<std::pair<std::string_view, const ByteWriter*>, 6>{{{"MOPY", &mopy},
                                                                                          {"MOVI", &movi},
                                                                                          {"MOVT", &movt},
                                                                                          {"MONR", &monr},
                                                                                          {"MOTV", &motv},
                                                                                          {"MOBA", &moba}}}) {
        std::size_t sub = w.begin_chunk(id);
        w.bytes(data->data());
        w.end_chunk(sub);
    }
    w.end_chunk(mogp);
    return w.take();
}

// ============================================================ textures

// Light grey blocks with dark joints, every other row shifted by half a block.
Image stone_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s, size](std::uint32_t x, std::uint32_t y) {
        std::uint32_t block = size / 4, course = size / 8, row = y / course;
        std::uint32_t shifted = x + (row % 2) * block / 2;
        bool joint = y % course < 2 || shifted % block < 2;
        float tone =
            hash01(static_cast<std::int32_t>((shifted / block) % 4), static_cast<std::int32_t>(row), 81);
        Rgba c = shade(Rgba{176, 168, 150},
                       0.8f + 0.25f * tone + 0.15f * fractal_noise(x / s * 8, y / s * 8, 82, 8));
        return joint ? Rgba{60, 56, 50} : c;
    });
}

Image planks_picture(std::uint32_t size) {
    auto s = static_cast<float>(size);
    return draw(size, size, [s, size](std::uint32_t x, std::uint32_t y) {
        std::uint32_t board = size / 4;
        bool gap = x % board < 2;
        float grain = value_noise(x / s * 16, y / s * 2, 83 + x / board, 16);
        Rgba c = shade(Rgba{160, 112, 64}, 0.75f + 0.35f * grain);
        return gap ? Rgba{50, 32, 20} : c;
    });
}

// Red shingles in rows, their lower edges darker.
Image roof_picture(std::uint32_t size) {
    return draw(size, size, [size](std::uint32_t x, std::uint32_t y) {
        std::uint32_t row = size / 8, y_in = y % row, shingle = size / 8;
        std::uint32_t shifted = x + (y / row % 2) * shingle / 2;
        float edge = static_cast<float>(y_in) / static_cast<float>(row);
        Rgba c = shade(Rgba{170, 52, 40}, 0.7f + 0.4f * edge);
        if (shifted % shingle < 2)
            c = shade(c, 0.5f);
        return c;
    });
}

}  // namespace

void write_world_object_files(const std::filesystem::path& out) {
    std::array<Group, 2> groups{walls_group(), roof_group()};
    write_file(out, TOWER_PATH, root_file(groups));
    std::vector<std::uint32_t> group_names = name_offsets({groups[0].name, groups[1].name});
    for (std::size_t g = 0; g < groups.size(); ++g)
        write_file(out, TOWER_GROUP_PATHS[g], group_file(groups[g], group_names[g]));
    std::array<Image, 3> pictures{stone_picture(TOWER_TEXTURES[0].size),
                                  planks_picture(TOWER_TEXTURES[1].size),
                                  roof_picture(TOWER_TEXTURES[2].size)};
    for (std::size_t t = 0; t < TOWER_TEXTURES.size(); ++t)
        write_file(out, TOWER_TEXTURES[t].path, encode_blp(pictures[t], TOWER_TEXTURES[t].kind));
}

}  // namespace demo
