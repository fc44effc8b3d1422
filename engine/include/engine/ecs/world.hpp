// The World: entities with components of any type, global resources, change ticks,
// per-system local state, one-shot systems, entity observers and buffered events.
//
// Everything runs on the main thread; loader threads never touch a World. The
// usage guide for writing systems is at the top of engine/app/app.hpp.
//
// Change detection: the world keeps a change counter. Each system run gets a new
// tick; a component or resource remembers the tick at which it was added and last
// written. "Changed since this system last ran" compares those with the tick of
// the running system's previous run (0 before its first run, so a first run sees
// everything as changed). Only a write marks a change: `Mut<T>` gives read access
// through `->` and `*`, and marks the change only when `write()` is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/storage.hpp"

namespace engine {

class World;
class Commands;
template <class... Terms>
class Query;

// A misuse of the world that the caller cannot recover from (a required resource
// that does not exist, a cycle in system ordering). Thrown; the program's panic
// handling reports it.
class EcsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A system: a plain function that does its work on the world.
using SystemFn = void (*)(World&);
// A one-shot system that takes an input value, run through `run_system_with`.
template <class In>
using SystemWithInputFn = void (*)(World&, In);

// Write access to one component or resource with change detection. Reading
// (`->`, `*`, `get()`) marks nothing; `write()` marks the value changed at the
// current tick and returns it. A default-constructed Mut is empty (false).
template <class T>
class Mut {
public:
    Mut() = default;
    Mut(T* value, Ticks* ticks, Tick now, Tick last_run)
        : value_(value), ticks_(ticks), now_(now), last_run_(last_run) {}

    explicit operator bool() const { return value_ != nullptr; }
    const T& get() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

    // Marks the value changed and returns it for writing.
    T& write() {
        ticks_->changed = now_;
        return *value_;
    }
    // Write access that marks nothing (for bookkeeping no reader should react to).
    T& bypass_change_detection() { return *value_; }

    // Since the running system last ran.
    bool is_changed() const { return ticks_->changed > last_run_; }

private:
    T* value_ = nullptr;
    Ticks* ticks_ = nullptr;
    Tick now_ = 0;
    Tick last_run_ = 0;
};

// The scheduler's record of one system: its last-run tick and its local state.
class SystemState {
public:
    explicit SystemState(std::string name = {}) : name(std::move(name)) {}
    std::string name;  // for messages only
    Tick last_run = 0;  // 0 until the first run ends

    template <class T>
    T& local() {
        std::size_t slot = detail::type_slot<T>();
        auto it = locals_.find(slot);
        if (it == locals_.end()) {
            it = locals_.emplace(slot, std::make_unique<detail::ResourceBox<T>>(T{})).first;
        }
        return static_cast<detail::ResourceBox<T>*>(it->second.get())->value;
    }

private:
    std::unordered_map<std::size_t, std::unique_ptr<detail::ResourceBoxBase>> locals_;
};

namespace detail {

// A queue of deferred world changes; what Commands writes into.
class CommandQueue {
public:
    template <class F>
    void push(F&& f) {
        items_.push_back(std::make_unique<Item<std::decay_t<F>>>(std::forward<F>(f)));
    }
    bool empty() const { return items_.empty(); }
    // Applies the commands in the order they were queued, including any queued
    // while applying.
    void apply(World& world);

private:
    struct ItemBase {
        virtual ~ItemBase() = default;
        virtual void apply(World& world) = 0;
    };
    template <class F>
    struct Item final : ItemBase {
        explicit Item(F f) : fn(std::move(f)) {}
        void apply(World& world) override { fn(world); }
        F fn;
    };
    std::vector<std::unique_ptr<ItemBase>> items_;
};

}  // namespace detail

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ------------------------------------------------------------ entities
    Entity spawn_empty();
    template <class... Cs>
    Entity spawn(Cs... components) {
        Entity e = spawn_empty();
        (insert(e, std::move(components)), ...);
        return e;
    }
    bool is_alive(Entity e) const;
    std::size_t entity_count() const { return alive_count_; }
    // Despawns this entity only: it leaves its parent's children, and its own
    // children become roots. False when it was not alive.
    bool despawn(Entity e);
    // Despawns the entity and all its descendants.
    void despawn_recursive(Entity e);
    // Despawns all descendants and keeps the entity, with no children.
    void despawn_descendants(Entity e);

    // ------------------------------------------------------------ components
    // Adds or replaces a component. Returns the stored value, or null when the
    // entity is not alive (nothing happens then).
    template <class T>
    T* insert(Entity e, T value);
    template <class T>
    bool remove(Entity e) {
        return take<T>(e).has_value();
    }
    template <class T>
    std::optional<T> take(Entity e) {
        detail::Storage<T>* s = storage<T>();
        return s ? s->take(e) : std::nullopt;
    }
    template <class T>
    bool has(Entity e) const {
        const detail::Storage<T>* s = storage<T>();
        return s && s->contains(e);
    }
    template <class T>
    const T* get(Entity e) const {
        const detail::Storage<T>* s = storage<T>();
        if (!s) {
            return nullptr;
        }
        std::optional<std::size_t> slot = s->find(e);
        return slot ? &s->value_at(*slot) : nullptr;
    }
    // Empty when the entity has no such component.
    template <class T>
    Mut<T> get_mut(Entity e) {
        detail::Storage<T>* s = storage<T>();
        if (!s) {
            return {};
        }
        std::optional<std::size_t> slot = s->find(e);
        if (!slot) {
            return {};
        }
        return Mut<T>(&s->value_at(*slot), &s->ticks_at(*slot), change_tick_, last_run_tick());
    }
    // From now on, inserting an A into an entity without a B also inserts B{}.
    template <class A, class B>
    void register_required() {
        std::size_t slot = detail::type_slot<A>();
        if (required_.size() <= slot) {
            required_.resize(slot + 1);
        }
        required_[slot].push_back([](World& w, Entity e) {
            if (!w.has<B>(e)) {
                w.insert(e, B{});
            }
        });
    }

    // ------------------------------------------------------------ hierarchy
    // Makes `child` a child of `parent` (leaving its previous parent). Refused
    // (false) when either is not alive, they are the same, or `parent` is a
    // descendant of `child`, so the hierarchy never gets a cycle.
    bool set_parent(Entity child, Entity parent);
    void remove_parent(Entity child);
    std::optional<Entity> parent(Entity e) const;
    // Empty for an entity without children.
    std::span<const Entity> children(Entity e) const;
    template <class... Cs>
    Entity spawn_child(Entity parent, Cs... components) {
        Entity e = spawn(std::move(components)...);
        set_parent(e, parent);
        return e;
    }

    // ------------------------------------------------------------ resources
    // Inserts or replaces; either way the resource counts as changed.
    template <class T>
    void insert_resource(T value);
    // Inserts T{} unless the resource exists.
    template <class T>
    void init_resource() {
        if (!contains_resource<T>()) {
            insert_resource(T{});
        }
    }
    template <class T>
    bool contains_resource() const {
        return resource_box<T>() != nullptr;
    }
    // Required access: throws EcsError when the resource does not exist.
    template <class T>
    const T& resource() const {
        const detail::ResourceBox<T>* box = resource_box<T>();
        if (!box) {
            missing_resource(typeid(T));
        }
        return box->value;
    }
    template <class T>
    Mut<T> resource_mut() {
        Mut<T> m = get_resource_mut<T>();
        if (!m) {
            missing_resource(typeid(T));
        }
        return m;
    }
    // Optional access: null / empty when the resource does not exist.
    template <class T>
    const T* get_resource() const {
        const detail::ResourceBox<T>* box = resource_box<T>();
        return box ? &box->value : nullptr;
    }
    template <class T>
    Mut<T> get_resource_mut() {
        detail::ResourceBox<T>* box = resource_box<T>();
        if (!box) {
            return {};
        }
        return Mut<T>(&box->value, &box->ticks, change_tick_, last_run_tick());
    }
    template <class T>
    std::optional<T> remove_resource();
    // Since the running system last ran; false when the resource does not exist.
    template <class T>
    bool is_resource_changed() const {
        const detail::ResourceBox<T>* box = resource_box<T>();
        return box && box->ticks.changed > last_run_tick();
    }

    // ------------------------------------------------------------ queries
    // Iterates entities by component terms and filters; see engine/ecs/query.hpp.
    template <class... Terms, class... Filters>
    Query<Terms...> query(Filters... filters);
    // The one entity the query matches, or none when it matches none or several.
    template <class... Terms, class... Filters>
    auto single(Filters... filters);

    // ------------------------------------------------------------ commands
    // Deferred changes; applied right after the running system (or by flush()).
    Commands commands();
    // Applies commands queued outside any system.
    void flush();

    // ------------------------------------------------------------ systems
    // The running system's local value of type T (default-constructed on first
    // use, kept between runs). Outside a system: the world's own slot.
    template <class T>
    T& local() {
        return current_->local<T>();
    }
    Tick change_tick() const { return change_tick_; }
    // The running system's previous run tick (0 on its first run or outside a system).
    Tick last_run_tick() const { return current_->last_run; }
    // Runs `body` as a system with the given state: a fresh tick, the state's
    // locals and last-run tick, and its commands applied right after it.
    void run_as_system(SystemState& state, const std::function<void(World&)>& body);
    // Evaluates a run condition in the context of the system it guards (its locals
    // and last-run tick) without counting as a run of that system.
    bool evaluate_condition(SystemState& state, const std::function<bool(World&)>& condition);
    // Runs a one-shot system now; each function keeps its own state across runs.
    void run_system(SystemFn system);
    // The input converts to the system's parameter type (`In` comes from the function).
    template <class In>
    void run_system_with(SystemWithInputFn<In> system, std::type_identity_t<In> input) {
        run_as_system(one_shot_state(reinterpret_cast<const void*>(system)),
                      [&](World& w) { system(w, std::move(input)); });
    }

    // ------------------------------------------------------------ events
    // Attaches an observer of events of type E to one entity; it lives as long
    // as the entity. See engine/ecs/events.hpp.
    template <class E>
    void observe(Entity target, std::function<void(World&, Entity, const E&)> observer);
    // Runs the target's observers of E now, each as a system (commands applied after).
    template <class E>
    void trigger(Entity target, const E& event);
    // Buffered events: Events<E> must exist (App::add_event<E>()).
    template <class E>
    void send_event(E event);

private:
    template <class... Terms>
    friend class Query;
    friend class Commands;

    template <class T>
    detail::Storage<T>* storage() {
        std::size_t slot = detail::type_slot<T>();
        return slot < storages_.size() ? static_cast<detail::Storage<T>*>(storages_[slot].get()) : nullptr;
    }
    template <class T>
    const detail::Storage<T>* storage() const {
        std::size_t slot = detail::type_slot<T>();
        return slot < storages_.size() ? static_cast<const detail::Storage<T>*>(storages_[slot].get())
                                       : nullptr;
    }
    template <class T>
    detail::Storage<T>& storage_or_create() {
        std::size_t slot = detail::type_slot<T>();
        if (storages_.size() <= slot) {
            storages_.resize(slot + 1);
        }
        if (!storages_[slot]) {
            storages_[slot] = std::make_unique<detail::Storage<T>>();
        }
        return static_cast<detail::Storage<T>&>(*storages_[slot]);
    }
    const detail::StorageBase* storage_at(std::size_t slot) const {
        return slot < storages_.size() ? storages_[slot].get() : nullptr;
    }
    template <class T>
    detail::ResourceBox<T>* resource_box() {
        std::size_t slot = detail::type_slot<T>();
        return slot < resources_.size() ? static_cast<detail::ResourceBox<T>*>(resources_[slot].get())
                                        : nullptr;
    }
    template <class T>
    const detail::ResourceBox<T>* resource_box() const {
        std::size_t slot = detail::type_slot<T>();
        return slot < resources_.size() ? static_cast<const detail::ResourceBox<T>*>(resources_[slot].get())
                                        : nullptr;
    }
    [[noreturn]] static void missing_resource(const std::type_info& type);
    void run_required(std::size_t slot, Entity e);
    SystemState& one_shot_state(const void* key);
    void collect_descendants(Entity e, std::vector<Entity>& out) const;

    std::vector<std::uint32_t> generations_;
    std::vector<bool> alive_;
    std::vector<std::uint32_t> free_;
    std::size_t alive_count_ = 0;
    std::vector<std::unique_ptr<detail::StorageBase>> storages_;  // by type slot
    std::vector<std::unique_ptr<detail::ResourceBoxBase>> resources_;  // by type slot
    std::vector<std::vector<void (*)(World&, Entity)>> required_;  // by type slot of A
    Tick change_tick_ = 1;
    SystemState outside_{"<outside systems>"};
    SystemState* current_ = &outside_;
    detail::CommandQueue queue_;
    std::unordered_map<const void*, std::unique_ptr<SystemState>> one_shot_;
};

template <class T>
T* World::insert(Entity e, T value) {
    if (!is_alive(e)) {
        return nullptr;
    }
    detail::Storage<T>& s = storage_or_create<T>();
    bool existed = s.contains(e);
    T* stored = &s.insert(e, std::move(value), change_tick_);
    if (!existed) {
        std::size_t slot = detail::type_slot<T>();
        if (slot < required_.size() && !required_[slot].empty()) {
            run_required(slot, e);
            // Required inserts may have grown this very storage (a type requiring
            // itself is pointless but harmless); look the value up again.
            stored = &s.value_at(*s.find(e));
        }
    }
    return stored;
}

template <class T>
void World::insert_resource(T value) {
    std::size_t slot = detail::type_slot<T>();
    if (resources_.size() <= slot) {
        resources_.resize(slot + 1);
    }
    if (auto* box = static_cast<detail::ResourceBox<T>*>(resources_[slot].get())) {
        box->value = std::move(value);
        box->ticks.changed = change_tick_;
        return;
    }
    auto box = std::make_unique<detail::ResourceBox<T>>(std::move(value));
    box->ticks = Ticks{change_tick_, change_tick_};
    resources_[slot] = std::move(box);
}

template <class T>
std::optional<T> World::remove_resource() {
    std::size_t slot = detail::type_slot<T>();
    if (slot >= resources_.size() || !resources_[slot]) {
        return std::nullopt;
    }
    std::unique_ptr<detail::ResourceBoxBase> box = std::move(resources_[slot]);
    return std::optional<T>(std::move(static_cast<detail::ResourceBox<T>*>(box.get())->value));
}

}  // namespace engine

#include "engine/ecs/commands.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/query.hpp"
