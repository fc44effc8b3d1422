// Entity ids: an index into the world's entity table plus a generation, so an id
// kept after its entity was despawned never names the entity that reuses the slot.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace engine {

struct Entity {
    std::uint32_t index = UINT32_MAX;  // the default names no live entity
    std::uint32_t generation = 0;

    // Both halves in one number, for hashing and logs.
    std::uint64_t bits() const { return (std::uint64_t{generation} << 32) | index; }

    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr auto operator<=>(Entity a, Entity b) {
        return a.index != b.index ? a.index <=> b.index : a.generation <=> b.generation;
    }
};

}  // namespace engine

template <>
struct std::hash<engine::Entity> {
    std::size_t operator()(engine::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.bits()); }
};
