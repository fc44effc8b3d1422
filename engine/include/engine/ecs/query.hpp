// Queries: iterate the entities that have a set of components.
//
//   for (auto [e, transform, orbit] : world.query<Mut<Transform>, Orbit>(With<Camera3d>{})) {
//       transform.write().translation = orbit.target;   // orbit is const Orbit&
//   }
//
// Terms (each yields one item after the entity id):
//   T            the entity must have T; yields const T&
//   Mut<T>       the entity must have T; yields Mut<T> (write() marks the change)
//   Opt<T>       T if present; yields const T* (null when absent)
//   Opt<Mut<T>>  T if present; yields Mut<T> (empty when absent)
// Filters (passed as arguments, yield nothing):
//   With<A, B...>, Without<A, B...>   presence / absence of components
//   Added<T>, Changed<T>              T added / written since the running system last ran
//
// Iteration is in storage order and deterministic. Spawning, despawning, inserting
// or removing components directly on the world while iterating may skip or repeat
// entities and invalidates items already fetched: use Commands inside loops.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine {

// Terms and filters are spelled as types and resolved at compile time: the empty tags here select
// a TermTraits specialization or an add_filter overload. World::query gathers the filters into a
// FilterSet and builds a Query, which picks one storage to walk. Its iterator steps through that
// storage, matches() tests each entity against the remaining conditions, and fetch() builds the
// item only for those that pass. The ticks read when the Query is built serve all its change
// checks.
template <class T>
struct Opt {};
template <class... Ts>
struct With {};
template <class... Ts>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};

namespace detail {

// Filters reduced to component type slots, so the type of a Query depends on its terms alone and
// not on its filters.
struct FilterSet {
    std::vector<std::size_t> with;
    std::vector<std::size_t> without;
    std::vector<std::size_t> added;
    std::vector<std::size_t> changed;
};

// Overload resolution on the tag's type picks the list; the tag itself carries no data. One
// With<A, B> adds two slots, and both must be present.
template <class... Ts>
void add_filter(FilterSet& f, With<Ts...>) {
    (f.with.push_back(type_slot<Ts>()), ...);
}
template <class... Ts>
void add_filter(FilterSet& f, Without<Ts...>) {
    (f.without.push_back(type_slot<Ts>()), ...);
}
template <class T>
void add_filter(FilterSet& f, Added<T>) {
    f.added.push_back(type_slot<T>());
}
template <class T>
void add_filter(FilterSet& f, Changed<T>) {
    f.changed.push_back(type_slot<T>());
}

// Maps a term to its component, its item type and the way to fetch it. This primary template takes
// plain T and const T alike; `required` says whether lacking the component rules the entity out.
template <class Term>
struct TermTraits {
    using Component = std::remove_const_t<Term>;
    using Item = const Component&;
    static constexpr bool required = true;
    // Dereferences find() unchecked, so matches() must have accepted the entity first.
    static Item fetch(Storage<Component>* s, Entity e, Tick, Tick) { return s->value_at(*s->find(e)); }
};
template <class T>
struct TermTraits<Mut<T>> {
    using Component = T;
    using Item = Mut<T>;
    static constexpr bool required = true;
    static Item fetch(Storage<T>* s, Entity e, Tick now, Tick last_run) {
        std::size_t slot = *s->find(e);
        return Mut<T>(&s->value_at(slot), &s->ticks_at(slot), now, last_run);
    }
};
template <class T>
struct TermTraits<Opt<T>> {
    using Component = std::remove_const_t<T>;
    using Item = const Component*;
    static constexpr bool required = false;
    static Item fetch(Storage<Component>* s, Entity e, Tick, Tick) {
        // Absence has two forms: no storage for the component at all, or a storage without this
        // entity.
        if (!s) {
            return nullptr;
        }
        std::optional<std::size_t> slot = s->find(e);
        return slot ? &s->value_at(*slot) : nullptr;
    }
};
// More specialized than Opt<T>, so Opt<Mut<T>> lands here instead of being read as an optional
// component of type Mut<T>.
template <class T>
struct TermTraits<Opt<Mut<T>>> {
    using Component = T;
    using Item = Mut<T>;
    static constexpr bool required = false;
    static Item fetch(Storage<T>* s, Entity e, Tick now, Tick last_run) {
        if (!s) {
            return {};
        }
        std::optional<std::size_t> slot = s->find(e);
        return slot ? Mut<T>(&s->value_at(*slot), &s->ticks_at(*slot), now, last_run) : Mut<T>();
    }
};

}  // namespace detail

template <class... Terms>
class Query {
public:
    using Item = std::tuple<Entity, typename detail::TermTraits<Terms>::Item...>;

    Query(World& world, detail::FilterSet filters)
        : world_(&world),
          filters_(std::move(filters)),
          storages_(world.storage<typename detail::TermTraits<Terms>::Component>()...),
          now_(world.change_tick()),
          last_run_(world.last_run_tick()) {
        choose_driver();
    }

    // Input iterator over driver positions. It points into its Query, which must outlive it and
    // stay in place.
    class iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        // Skips at once, so begin() already stands on a match or at the end.
        iterator(Query* q, std::size_t pos) : q_(q), pos_(pos) { skip(); }
        Item operator*() const { return q_->fetch(q_->entity_at(pos_)); }
        iterator& operator++() {
            ++pos_;
            skip();
            return *this;
        }
        void operator++(int) { ++*this; }
        // Asks limit() anew at each comparison, and uses >= so that a driver that shrank below
        // pos_ still ends the loop.
        bool operator==(std::default_sentinel_t) const { return pos_ >= q_->limit(); }

    private:
        void skip() {
            while (pos_ < q_->limit() && !q_->matches(q_->entity_at(pos_))) {
                ++pos_;
            }
        }
        Query* q_ = nullptr;
        std::size_t pos_ = 0;
    };

    iterator begin() { return iterator(this, 0); }
    std::default_sentinel_t end() { return {}; }

    // Walks and tests every candidate, at the cost of a full iteration; empty() stops at the first
    // match.
    std::size_t count() {
        std::size_t n = 0;
        for (iterator it = begin(); it != end(); ++it) {
            ++n;
        }
        return n;
    }
    bool empty() { return begin() == end(); }
    // The only match; none when there are no matches or several.
    std::optional<Item> single() {
        iterator it = begin();
        if (it == end()) {
            return std::nullopt;
        }
        // Fetched before advancing to look for a second match. The item refers to component
        // storage, not to the iterator.
        Item item = *it;
        ++it;
        if (it != end()) {
            return std::nullopt;
        }
        return item;
    }
    bool contains(Entity e) { return world_->is_alive(e) && matches(e); }
    // The item of one entity, when it matches.
    std::optional<Item> get(Entity e) {
        if (!contains(e)) {
            return std::nullopt;
        }
        return fetch(e);
    }

private:
    static constexpr std::size_t N = sizeof...(Terms);

    // Picks the smallest storage among the required terms and the With, Added and Changed filters,
    // as a match must be in all of them. With storages of 500 and 3 entities, only 3 candidates
    // are visited. Iteration follows that storage's order, so it can differ when another storage
    // becomes the smallest. Opt and Without cannot narrow the walk and are left out.
    void choose_driver() {
        // The extra last element keeps the arrays from having zero length when there are no terms;
        // the loop up to N never reads it.
        bool required[] = {detail::TermTraits<Terms>::required..., false};
        std::size_t slots[] = {detail::type_slot<typename detail::TermTraits<Terms>::Component>()..., 0};
        auto consider = [&](std::size_t slot) {
            const detail::StorageBase* s = world_->storage_at(slot);
            if (!s) {
                impossible_ = true;
                return;
            }
            if (!driver_ || s->size() < driver_->size()) {
                driver_ = s;
            }
            required_slots_.push_back(slot);
        };
        for (std::size_t i = 0; i < N; ++i) {
            if (required[i]) {
                consider(slots[i]);
            }
        }
        for (std::size_t slot : filters_.with) {
            consider(slot);
        }
        for (std::size_t slot : filters_.added) {
            consider(slot);
        }
        for (std::size_t slot : filters_.changed) {
            consider(slot);
        }
    }
    std::size_t limit() const {
        if (impossible_) {
            return 0;
        }
        // Without a driver, as with only Opt terms or Without filters, the walk covers the whole
        // entity table, dead slots included.
        return driver_ ? driver_->size() : world_->alive_.size();
    }
    Entity entity_at(std::size_t pos) const {
        if (driver_) {
            return driver_->entity_at(pos);
        }
        // Pairs the slot with its current generation; matches() then drops it if the entity is not
        // alive.
        return Entity{static_cast<std::uint32_t>(pos), world_->generations_[pos]};
    }
    bool matches(Entity e) const {
        if (!driver_ && !world_->is_alive(e)) {
            return false;
        }
        for (std::size_t slot : required_slots_) {
            if (!world_->storage_at(slot)->contains(e)) {
                return false;
            }
        }
        for (std::size_t slot : filters_.without) {
            const detail::StorageBase* s = world_->storage_at(slot);
            if (s && s->contains(e)) {
                return false;
            }
        }
        for (std::size_t slot : filters_.added) {
            const detail::StorageBase* s = world_->storage_at(slot);
            // While iterating, find() has a value here because added and changed slots are also in
            // required_slots_, checked above. The bound is strict: with last_run_ at 10, a
            // component added at tick 10 is rejected and one added at 11 passes.
            if (s->ticks_at(*s->find(e)).added <= last_run_) {
                return false;
            }
        }
        for (std::size_t slot : filters_.changed) {
            const detail::StorageBase* s = world_->storage_at(slot);
            if (s->ticks_at(*s->find(e)).changed <= last_run_) {
                return false;
            }
        }
        return true;
    }
    Item fetch(Entity e) { return fetch_all(e, std::index_sequence_for<Terms...>{}); }
    // The index pack pairs each term with its own storage pointer, keeping items in the order the
    // terms were written.
    template <std::size_t... I>
    Item fetch_all(Entity e, std::index_sequence<I...>) {
        return Item(e, detail::TermTraits<Terms>::fetch(std::get<I>(storages_), e, now_, last_run_)...);
    }

    World* world_;
    detail::FilterSet filters_;
    std::tuple<detail::Storage<typename detail::TermTraits<Terms>::Component>*...> storages_;
    Tick now_;
    Tick last_run_;
    const detail::StorageBase* driver_ = nullptr;
    // Set when a required component has no storage, so no entity can have it; limit() is then 0
    // and iteration ends at once.
    bool impossible_ = false;
    std::vector<std::size_t> required_slots_;
};

// Terms are given explicitly and Filters deduced from the arguments, so an argument that is not a
// filter tag finds no add_filter overload and fails to compile.
template <class... Terms, class... Filters>
Query<Terms...> World::query(Filters... filters) {
    detail::FilterSet set;
    (detail::add_filter(set, filters), ...);
    return Query<Terms...>(*this, std::move(set));
}

// The temporary Query ends with this call, but the returned item stays usable because it points
// into component storage.
template <class... Terms, class... Filters>
auto World::single(Filters... filters) {
    return query<Terms...>(filters...).single();
}

}  // namespace engine
