// Events, two kinds:
//
// Observers on one entity. A UI button raises its activation event on its own
// entity; observers attached to that entity run at once, each as a small system
// (its commands applied right after it). Observers may capture values:
//
//   cmd.spawn(Button{}).observe<Activate>([id](World& w, Entity, const Activate&) {
//       w.commands().run_system_with(&viewer::choose_animation, id);
//   });
//   world.trigger(button, Activate{});   // or commands.trigger(button, Activate{})
//
// Buffered events (Events<E>): written by any system, read by each reader system
// once; an event is kept for two frames. Register the type with App::add_event<E>().
//
//   world.send_event(AppExit::success());
//   for (const KeyPress& k : read_events<KeyPress>(world)) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine {

namespace detail {

struct ObserverEntry {
    std::size_t event_slot;
    std::function<void(World&, Entity, const void*)> run;
    std::shared_ptr<SystemState> state;
};

// Component holding an entity's observers.
struct Observers {
    std::vector<ObserverEntry> entries;
};

}  // namespace detail

template <class E>
void World::observe(Entity target, std::function<void(World&, Entity, const E&)> observer) {
    if (!is_alive(target)) {
        return;
    }
    if (!has<detail::Observers>(target)) {
        insert(target, detail::Observers{});
    }
    detail::ObserverEntry entry{detail::type_slot<E>(),
                                [o = std::move(observer)](World& w, Entity t, const void* ev) {
                                    o(w, t, *static_cast<const E*>(ev));
                                },
                                std::make_shared<SystemState>("observer")};
    get_mut<detail::Observers>(target).bypass_change_detection().entries.push_back(std::move(entry));
}

template <class E>
void World::trigger(Entity target, const E& event) {
    const detail::Observers* observers = get<detail::Observers>(target);
    if (!observers) {
        return;
    }
    // Copied: an observer may attach or despawn observers while the list runs.
    std::vector<detail::ObserverEntry> matching;
    for (const detail::ObserverEntry& entry : observers->entries) {
        if (entry.event_slot == detail::type_slot<E>()) {
            matching.push_back(entry);
        }
    }
    for (detail::ObserverEntry& entry : matching) {
        run_as_system(*entry.state, [&](World& w) { entry.run(w, target, &event); });
    }
}

// A double-buffered event channel (a resource).
template <class E>
class Events {
public:
    void send(E event) { current_.push_back(Entry{next_id_++, std::move(event)}); }
    // Called once per frame: drops the events of the frame before last.
    void update() {
        previous_ = std::move(current_);
        current_.clear();
    }
    // The events with ids at or after `cursor`, oldest first; moves the cursor past them.
    std::vector<E> read(std::uint64_t& cursor) const {
        std::vector<E> out;
        for (const std::vector<Entry>* list : {&previous_, &current_}) {
            for (const Entry& entry : *list) {
                if (entry.id >= cursor) {
                    out.push_back(entry.event);
                }
            }
        }
        cursor = next_id_;
        return out;
    }
    bool empty() const { return previous_.empty() && current_.empty(); }
    void clear() {
        previous_.clear();
        current_.clear();
    }

private:
    struct Entry {
        std::uint64_t id;
        E event;
    };
    std::vector<Entry> previous_;
    std::vector<Entry> current_;
    std::uint64_t next_id_ = 0;
};

// A reader's position in one channel; kept as the reading system's local state.
template <class E>
struct EventCursor {
    std::uint64_t next = 0;
};

// The events of E that the running system has not read yet (empty without Events<E>).
template <class E>
std::vector<E> read_events(World& world) {
    const Events<E>* events = world.get_resource<Events<E>>();
    if (!events) {
        return {};
    }
    return events->read(world.local<EventCursor<E>>().next);
}

// The per-frame swap of Events<E>; App::add_event<E>() schedules it.
template <class E>
void update_events(World& world) {
    if (Mut<Events<E>> events = world.get_resource_mut<Events<E>>()) {
        events.bypass_change_detection().update();
    }
}

template <class E>
void World::send_event(E event) {
    Mut<Events<E>> events = get_resource_mut<Events<E>>();
    if (!events) {
        throw EcsError(std::string("event channel not registered: ") + typeid(E).name());
    }
    events.write().send(std::move(event));
}

}  // namespace engine
