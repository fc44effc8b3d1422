/*
 * Keeps track of entities, their hierarchy and the systems run over them. An Entity is an index
 * with a generation, and despawn raises the generation before the index is reused, so old handles
 * fail is_alive. Parent and Children are ordinary components that set_parent and remove_parent
 * keep in step. run_as_system gives a system its own command queue and tick, and applies its
 * commands before returning.
 */
#include "engine/ecs/world.hpp"

#include <algorithm>
#include <atomic>

namespace engine {

namespace detail {

std::size_t next_type_slot() {
    static std::atomic<std::size_t> next{0};
    return next++;
}

void CommandQueue::apply(World& world) {
    // Items may queue more items while they run; those run after, in order.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        std::unique_ptr<ItemBase> item = std::move(items_[i]);
        item->apply(world);
    }
    items_.clear();
}

}  // namespace detail

World::World() = default;
World::~World() = default;

// ------------------------------------------------------------ entities

Entity World::spawn_empty() {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
        alive_[index] = true;
    } else {
        index = static_cast<std::uint32_t>(generations_.size());
        generations_.push_back(0);
        alive_.push_back(true);
    }
    ++alive_count_;
    return Entity{index, generations_[index]};
}

bool World::is_alive(Entity e) const {
    return e.index < alive_.size() && alive_[e.index] && generations_[e.index] == e.generation;
}

bool World::despawn(Entity e) {
    if (!is_alive(e)) {
        return false;
    }
    // Done while e still has its Parent, otherwise the parent's list would keep a dead entity.
    remove_parent(e);
    if (const Children* children = get<Children>(e)) {
        // The children live on as roots: only their Parent is removed, and the list itself goes
        // with e's other components below.
        for (Entity child : std::vector<Entity>(children->entities)) {
            if (detail::Storage<Parent>* parents = storage<Parent>()) {
                parents->remove(child);
            }
        }
    }
    for (std::unique_ptr<detail::StorageBase>& s : storages_) {
        if (s) {
            s->remove(e);
        }
    }
    alive_[e.index] = false;
    // After slot 5 with generation 0 is despawned, the next spawn returns index 5 with generation
    // 1, and the old handle no longer matches.
    ++generations_[e.index];
    free_.push_back(e.index);
    --alive_count_;
    return true;
}

// Appends the descendants but not e itself, each one after its own parent.
void World::collect_descendants(Entity e, std::vector<Entity>& out) const {
    // Iterative, so a deep hierarchy cannot exhaust the stack.
    std::vector<Entity> stack{e};
    while (!stack.empty()) {
        Entity current = stack.back();
        stack.pop_back();
        for (Entity child : children(current)) {
            out.push_back(child);
            stack.push_back(child);
        }
    }
}

void World::despawn_recursive(Entity e) {
    if (!is_alive(e)) {
        return;
    }
    std::vector<Entity> all;
    // Collected first, because despawn removes the links by which the descendants are found.
    collect_descendants(e, all);
    despawn(e);
    for (Entity d : all) {
        despawn(d);
    }
}

void World::despawn_descendants(Entity e) {
    std::vector<Entity> all;
    collect_descendants(e, all);
    for (Entity d : all) {
        despawn(d);
    }
}

void World::run_required(std::size_t slot, Entity e) {
    // Copied: a required insert may register nothing new, but may grow required_.
    std::vector<void (*)(World&, Entity)> fns = required_[slot];
    for (auto fn : fns) {
        fn(*this, e);
    }
}

// ------------------------------------------------------------ hierarchy

bool World::set_parent(Entity child, Entity parent) {
    if (!is_alive(child) || !is_alive(parent) || child == parent) {
        return false;
    }
    // Climbs from the new parent to its root and refuses if child is on the way. If A is the
    // parent of B, making B the parent of A visits B, then A, and stops; a cycle would make the
    // walks over the hierarchy endless.
    for (std::optional<Entity> up = parent; up; up = this->parent(*up)) {
        if (*up == child) {
            return false;
        }
    }
    // Leaves the child's place among its siblings alone and marks nothing as changed.
    if (std::optional<Entity> old = this->parent(child); old == parent) {
        return true;
    }
    remove_parent(child);
    insert(child, Parent{parent});
    if (Mut<Children> children = get_mut<Children>(parent)) {
        children.write().entities.push_back(child);
    } else {
        insert(parent, Children{{child}});
    }
    return true;
}

void World::remove_parent(Entity child) {
    std::optional<Parent> old = take<Parent>(child);
    if (!old) {
        return;
    }
    if (Mut<Children> children = get_mut<Children>(old->entity)) {
        std::vector<Entity>& list = children.write().entities;
        list.erase(std::remove(list.begin(), list.end(), child), list.end());
        // An empty Children is removed, so an entity that has the component has at least one
        // child. The list reference must not be used after this.
        if (list.empty()) {
            remove<Children>(old->entity);
        }
    }
}

std::optional<Entity> World::parent(Entity e) const {
    const Parent* p = get<Parent>(e);
    return p ? std::optional<Entity>(p->entity) : std::nullopt;
}

std::span<const Entity> World::children(Entity e) const {
    const Children* c = get<Children>(e);
    return c ? std::span<const Entity>(c->entities) : std::span<const Entity>();
}

// ------------------------------------------------------------ resources

void World::missing_resource(const std::type_info& type) {
    throw EcsError(std::string("required resource does not exist: ") + type.name());
}

// ------------------------------------------------------------ systems and commands

void World::flush() {
    // Commands may queue more commands in the fresh queue_, so this repeats until a round adds
    // none.
    while (!queue_.empty()) {
        detail::CommandQueue pending = std::move(queue_);
        queue_ = detail::CommandQueue();
        pending.apply(*this);
    }
}

void World::run_as_system(SystemState& state, const std::function<void(World&)>& body) {
    // The system gets its own command queue, applied right after it; whatever
    // was queued around it stays where it was.
    struct Restore {
        World& w;
        SystemState* previous;
        detail::CommandQueue outer;
        // Also runs when the body throws: the outer queue comes back, and commands the failed
        // system had queued are dropped.
        ~Restore() {
            w.current_ = previous;
            w.queue_ = std::move(outer);
        }
    } restore{*this, current_, std::move(queue_)};
    queue_ = detail::CommandQueue();

    // With change_tick_ at 10, the system runs at 11 and stores last_run 11, and its commands then
    // run at 12.
    Tick this_run = ++change_tick_;
    current_ = &state;
    body(*this);
    state.last_run = this_run;
    current_ = restore.previous;
    // Later writes (these commands, code outside systems) get a newer tick, so the
    // system sees them as changes on its next run.
    ++change_tick_;
    flush();
}

// Unlike run_as_system, this neither raises the tick nor sets last_run, and commands queued by the
// condition stay in the current queue.
bool World::evaluate_condition(SystemState& state, const std::function<bool(World&)>& condition) {
    SystemState* previous = current_;
    current_ = &state;
    struct Restore {
        World& w;
        SystemState* previous;
        ~Restore() { w.current_ = previous; }
    } restore{*this, previous};
    return condition(*this);
}

// One state per key, kept between calls so that last_run survives. run_system uses the function's
// address as the key, so repeated runs of one function share a state.
SystemState& World::one_shot_state(const void* key) {
    std::unique_ptr<SystemState>& state = one_shot_[key];
    if (!state) {
        state = std::make_unique<SystemState>("one-shot system");
    }
    return *state;
}

void World::run_system(SystemFn system) {
    run_as_system(one_shot_state(reinterpret_cast<const void*>(system)), [&](World& w) { system(w); });
}

}  // namespace engine
