// Commands: changes a system asks for while it runs, applied right after that
// system returns (in the order they were queued), before the next system starts.
//
//   Commands cmd = world.commands();
//   Entity root = cmd.spawn(Transform{}, ModelRoot{}).id();   // id usable at once
//   cmd.entity(root).with_children([](ChildSpawner& c) { c.spawn(Transform{}); });
//   cmd.entity(old).despawn();                     // recursive
//   cmd.insert_resource(Sky{});
//   cmd.run_system_with(&viewer::pick, character); // one-shot run with an input
//
// A spawned entity's id exists at once; its components arrive when the commands
// are applied. Commands aimed at an entity that is gone by then do nothing.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "engine/ecs/world.hpp"

namespace engine {

class EntityCommands;

class Commands {
public:
    explicit Commands(World& world) : world_(&world) {}

    template <class... Cs>
    EntityCommands spawn(Cs... components);
    EntityCommands entity(Entity e);

    template <class T>
    void insert_resource(T value) {
        queue([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
    }
    template <class T>
    void init_resource() {
        queue([](World& w) { w.init_resource<T>(); });
    }
    template <class T>
    void remove_resource() {
        queue([](World& w) { w.remove_resource<T>(); });
    }
    // Queues a run of a one-shot system (it runs when this command is applied).
    void run_system(SystemFn system) {
        queue([system](World& w) { w.run_system(system); });
    }
    template <class In>
    void run_system_with(SystemWithInputFn<In> system, std::type_identity_t<In> input) {
        queue([system, in = std::decay_t<In>(std::move(input))](World& w) mutable {
            w.run_system_with<In>(system, std::move(in));
        });
    }
    // Queues a trigger of the target's observers of E.
    template <class E>
    void trigger(Entity target, E event) {
        queue([target, ev = std::move(event)](World& w) { w.trigger(target, ev); });
    }
    template <class E>
    void send_event(E event) {
        queue([ev = std::move(event)](World& w) mutable { w.send_event(std::move(ev)); });
    }
    // Any other deferred change.
    template <class F>
    void queue(F&& f) {
        world_->queue_.push(std::forward<F>(f));
    }

private:
    World* world_;
};

// Spawns children of one parent (used inside EntityCommands::with_children).
class ChildSpawner {
public:
    ChildSpawner(Commands commands, Entity parent) : commands_(commands), parent_(parent) {}
    template <class... Cs>
    EntityCommands spawn(Cs... components);

private:
    Commands commands_;
    Entity parent_;
};

class EntityCommands {
public:
    EntityCommands(Commands commands, Entity e) : commands_(commands), entity_(e) {}

    Entity id() const { return entity_; }

    // Adds or replaces a component.
    template <class T>
    EntityCommands& insert(T component) {
        commands_.queue(
            [e = entity_, c = std::move(component)](World& w) mutable { w.insert(e, std::move(c)); });
        return *this;
    }
    template <class T>
    EntityCommands& remove() {
        commands_.queue([e = entity_](World& w) { w.remove<T>(e); });
        return *this;
    }
    // Despawns the entity and all its descendants.
    EntityCommands& despawn() {
        commands_.queue([e = entity_](World& w) { w.despawn_recursive(e); });
        return *this;
    }
    EntityCommands& despawn_descendants() {
        commands_.queue([e = entity_](World& w) { w.despawn_descendants(e); });
        return *this;
    }
    EntityCommands& set_parent(Entity parent) {
        commands_.queue([e = entity_, parent](World& w) { w.set_parent(e, parent); });
        return *this;
    }
    EntityCommands& remove_parent() {
        commands_.queue([e = entity_](World& w) { w.remove_parent(e); });
        return *this;
    }
    // Calls `build` at once to spawn children; they are attached in spawn order.
    EntityCommands& with_children(const std::function<void(ChildSpawner&)>& build) {
        ChildSpawner spawner(commands_, entity_);
        build(spawner);
        return *this;
    }
    // Attaches an observer of events E to this entity (see engine/ecs/events.hpp).
    template <class E>
    EntityCommands& observe(std::function<void(World&, Entity, const E&)> observer) {
        commands_.queue(
            [e = entity_, o = std::move(observer)](World& w) mutable { w.observe<E>(e, std::move(o)); });
        return *this;
    }

private:
    Commands commands_;
    Entity entity_;
};

template <class... Cs>
EntityCommands Commands::spawn(Cs... components) {
    EntityCommands ec(*this, world_->spawn_empty());
    (ec.insert(std::move(components)), ...);
    return ec;
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

template <class... Cs>
EntityCommands ChildSpawner::spawn(Cs... components) {
    EntityCommands child = commands_.spawn(std::move(components)...);
    child.set_parent(parent_);
    return child;
}

inline Commands World::commands() { return Commands(*this); }

}  // namespace engine
