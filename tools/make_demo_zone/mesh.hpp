// Triangle meshes for the demo zone's models, in the models' own axes (x north, y west,
// z up). Triangles are kept counter-clockwise seen from outside; the model files store
// them the other way round (the game swaps two corners of every triangle it reads).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace demo {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalized(Vec3 v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len > 0 ? v * (1.0f / len) : Vec3{0, 0, 1};
}

struct MeshVertex {
    Vec3 position;
    Vec3 normal;
    float u = 0, v = 0;
};

struct Mesh {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint16_t> triangles;  // three per triangle, counter-clockwise from outside

    std::uint16_t add(Vec3 position, Vec3 normal, float u, float v) {
        vertices.push_back({position, normal, u, v});
        return static_cast<std::uint16_t>(vertices.size() - 1);
    }
    void triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        triangles.insert(triangles.end(), {a, b, c});
    }
    // A flat quad a, b, c, d (counter-clockwise from its front) with texture
    // coordinates running u along a->b and v along a->d, `tiles` repeats per unit.
    void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, float tiles) {
        Vec3 n = normalized(cross(b - a, d - a));
        auto len = [](Vec3 e) { return std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z); };
        float u = len(b - a) * tiles, v = len(d - a) * tiles;
        std::uint16_t i = add(a, n, 0, v), j = add(b, n, u, v), k = add(c, n, u, 0), l = add(d, n, 0, 0);
        triangle(i, j, k);
        triangle(i, k, l);
    }
};

// The corners of each triangle in file order: the second and third corners swapped.
inline std::vector<std::uint16_t> file_triangles(const std::vector<std::uint16_t>& triangles) {
    std::vector<std::uint16_t> out(triangles);
    for (std::size_t i = 0; i + 2 < out.size(); i += 3)
        std::swap(out[i + 1], out[i + 2]);
    return out;
}

}  // namespace demo
