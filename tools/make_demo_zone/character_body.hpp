// A procedural character body in the model file's own axes (x forward, y to the
// character's left, z up): bones with their animation keys, and submeshes of vertices
// and triangles, each drawn with one texture slot and one material. character_m2.cpp
// turns it into a model file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "character_files.hpp"

namespace demo::chars {

struct V3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

struct Vertex {
    V3 position;
    V3 normal;
    float u = 0.0f, v = 0.0f;
    std::array<std::uint8_t, 4> bones{};
    std::array<std::uint8_t, 4> weights{};  // sum 255
};

// Texture slots: the model's texture list and its lookup table hold them in this order.
enum class Slot : std::uint16_t { Body = 0, Hair = 1, Extra = 2, Glow = 3 };
// Materials: the model's material list in this order.
enum class Material : std::uint16_t { Opaque = 0, AlphaKey = 1, Glow = 2 };

struct Submesh {
    std::uint16_t id = 0;  // geoset id
    Slot slot = Slot::Body;
    Material material = Material::Opaque;
    std::vector<Vertex> vertices{};
    std::vector<std::uint16_t> triangles{};  // into `vertices`, three per triangle
};

// Keys on the model's one timeline; `global` is the global sequence the track follows.
template <class T>
struct Keys {
    std::vector<std::uint32_t> times;
    std::vector<T> values;
    bool global = false;  // follows global sequence 0
};

struct Bone {
    std::int16_t parent = -1;
    std::int32_t key_bone = -1;
    V3 pivot;
    Keys<V3> translation;
    Keys<Quat> rotation;
    Keys<V3> scale;
};

struct Body {
    std::vector<Bone> bones;
    std::vector<std::int16_t> key_bones;  // key bone id -> bone index
    std::vector<Submesh> submeshes;
    std::vector<std::uint32_t> global_sequences;  // milliseconds
};

Body build_body(const RaceSpec& race, bool female);

}  // namespace demo::chars
