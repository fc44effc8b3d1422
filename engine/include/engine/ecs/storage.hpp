// Component and resource storage behind the World. Not used directly by game code:
// the World's methods and queries are the interface.
//
// Components of one type live in a sparse set: a dense array of values (with the
// owning entity and the change ticks beside each value) and a sparse table from
// entity index to dense slot. Removal swaps the last value into the hole, so
// references to components are only valid until the next structural change of
// that type; structural changes during a system go through Commands for that reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"

namespace engine {

// World change counter value. 64 bits: it never wraps in a program's lifetime.
using Tick = std::uint64_t;

// When a component or resource was added and last written.
struct Ticks {
    Tick added = 0;
    Tick changed = 0;
};

namespace detail {

// Dense, process-wide numbering of the component and resource types in use.
std::size_t next_type_slot();

template <class T>
std::size_t type_slot() {
    static const std::size_t slot = next_type_slot();
    return slot;
}

class StorageBase {
public:
    virtual ~StorageBase() = default;

    // Dense slot of the entity's component, if it has one.
    std::optional<std::size_t> find(Entity e) const {
        if (e.index >= sparse_.size()) {
            return std::nullopt;
        }
        std::uint32_t slot = sparse_[e.index];
        if (slot == 0 || entities_[slot - 1] != e) {
            return std::nullopt;
        }
        return slot - 1;
    }
    bool contains(Entity e) const { return find(e).has_value(); }
    std::size_t size() const { return entities_.size(); }
    Entity entity_at(std::size_t slot) const { return entities_[slot]; }
    Ticks& ticks_at(std::size_t slot) { return ticks_[slot]; }
    const Ticks& ticks_at(std::size_t slot) const { return ticks_[slot]; }

    // Removes the entity's component; false when it had none.
    virtual bool remove(Entity e) = 0;
    virtual const std::type_info& type() const = 0;

protected:
    // Appends a slot for `e` (which must not have one) and returns its index.
    std::size_t push_slot(Entity e, Tick tick) {
        if (e.index >= sparse_.size()) {
            sparse_.resize(std::size_t{e.index} + 1, 0);
        }
        entities_.push_back(e);
        ticks_.push_back(Ticks{tick, tick});
        sparse_[e.index] = static_cast<std::uint32_t>(entities_.size());
        return entities_.size() - 1;
    }
    // Moves the last slot into `slot` and drops the last one (the caller moves values).
    void swap_remove_slot(std::size_t slot) {
        std::size_t last = entities_.size() - 1;
        sparse_[entities_[slot].index] = 0;
        if (slot != last) {
            entities_[slot] = entities_[last];
            ticks_[slot] = ticks_[last];
            sparse_[entities_[slot].index] = static_cast<std::uint32_t>(slot + 1);
        }
        entities_.pop_back();
        ticks_.pop_back();
    }

private:
    std::vector<std::uint32_t> sparse_;  // entity index -> dense slot + 1, 0 = none
    std::vector<Entity> entities_;
    std::vector<Ticks> ticks_;
};

template <class T>
class Storage final : public StorageBase {
public:
    // Adds or replaces; a replacement keeps the added tick and marks a change.
    T& insert(Entity e, T value, Tick tick) {
        if (std::optional<std::size_t> slot = find(e)) {
            values_[*slot] = std::move(value);
            ticks_at(*slot).changed = tick;
            return values_[*slot];
        }
        push_slot(e, tick);
        values_.push_back(std::move(value));
        return values_.back();
    }
    bool remove(Entity e) override { return take(e).has_value(); }
    std::optional<T> take(Entity e) {
        std::optional<std::size_t> slot = find(e);
        if (!slot) {
            return std::nullopt;
        }
        std::optional<T> out(std::move(values_[*slot]));
        if (*slot != values_.size() - 1) {
            values_[*slot] = std::move(values_.back());
        }
        values_.pop_back();
        swap_remove_slot(*slot);
        return out;
    }
    T& value_at(std::size_t slot) { return values_[slot]; }
    const T& value_at(std::size_t slot) const { return values_[slot]; }
    const std::type_info& type() const override { return typeid(T); }

private:
    std::vector<T> values_;
};

class ResourceBoxBase {
public:
    virtual ~ResourceBoxBase() = default;
    Ticks ticks;
};

template <class T>
class ResourceBox final : public ResourceBoxBase {
public:
    explicit ResourceBox(T v) : value(std::move(v)) {}
    T value;
};

}  // namespace detail
}  // namespace engine
