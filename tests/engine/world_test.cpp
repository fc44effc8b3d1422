// The World: entities, components, resources, queries, change detection,
// hierarchy, commands, one-shot systems, observers and buffered events.
#include "engine/ecs/world.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace engine;

namespace {

// Exercises the World through small throwaway types, from entity ids and storage up to systems and
// events. Tests that need the notion of a system pass a SystemState to run_as_system: it holds
// that system's locals, its point of reference for change detection and its place in the event
// stream, so reusing one state means "the same system again" and a fresh one means another system.
// Commands queued inside a system take effect after it returns; outside one the tests call flush.
// Results are gathered in resources such as Seen and Log, then compared in order.
struct Pos {
    float x = 0;
};
struct Vel {
    float v = 0;
};
// Carries no data; its presence on an entity is what filters and observers tests use.
struct Tag {};
// Stands in turn for a resource, a component and a system's local value. These are stored apart,
// so one type can be all three at once.
struct Counter {
    int value = 0;
};

TEST(WorldEntities, DespawnedIdIsNotAliveEvenWhenItsSlotIsReused) {
    World w;
    Entity a = w.spawn(Pos{1});
    ASSERT_TRUE(w.despawn(a));
    Entity b = w.spawn(Pos{2});
    // The slot is the same, yet the ids differ, so an id held after a despawn cannot reach the
    // newcomer.
    EXPECT_EQ(a.index, b.index);
    EXPECT_NE(a, b);
    EXPECT_FALSE(w.is_alive(a));
    EXPECT_EQ(w.get<Pos>(a), nullptr);
    EXPECT_EQ(w.get<Pos>(b)->x, 2);
    // The stale id must fail here and not write into b, which now sits in the same slot.
    EXPECT_EQ(w.insert(a, Vel{}), nullptr);
    EXPECT_FALSE(w.has<Vel>(b));
    EXPECT_FALSE(w.despawn(a));
}

TEST(WorldEntities, RemoveKeepsOtherEntitiesComponents) {
    World w;
    Entity a = w.spawn(Pos{1});
    Entity b = w.spawn(Pos{2});
    Entity c = w.spawn(Pos{3});
    // The first of three is removed, so storage that fills or closes the gap must keep b and c
    // tied to their own values.
    EXPECT_TRUE(w.remove<Pos>(a));
    EXPECT_FALSE(w.remove<Pos>(a));
    EXPECT_EQ(w.get<Pos>(b)->x, 2);
    EXPECT_EQ(w.get<Pos>(c)->x, 3);
}

TEST(WorldResources, RequiredAndOptionalAccess) {
    World w;
    // A missing resource shows in three ways: a null pointer, an empty handle, or an exception
    // from the access that requires it.
    EXPECT_EQ(w.get_resource<Counter>(), nullptr);
    EXPECT_FALSE(w.get_resource_mut<Counter>());
    EXPECT_THROW(w.resource<Counter>(), EcsError);
    w.insert_resource(Counter{3});
    EXPECT_EQ(w.resource<Counter>().value, 3);
    w.insert_resource(Counter{4});  // replaces
    EXPECT_EQ(w.resource<Counter>().value, 4);
    // A default Counter would hold 0, so the 4 shows that nothing was overwritten.
    w.init_resource<Counter>();  // keeps the existing one
    EXPECT_EQ(w.resource<Counter>().value, 4);
    // Removal hands the value back to the caller.
    std::optional<Counter> taken = w.remove_resource<Counter>();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, 4);
    EXPECT_FALSE(w.contains_resource<Counter>());
}

TEST(WorldQuery, TermsAndFilters) {
    World w;
    // Where both are present, v is ten times x, so the loop below can tell whether the two came
    // from the same entity.
    Entity a = w.spawn(Pos{1}, Vel{10});
    Entity b = w.spawn(Pos{2});
    Entity c = w.spawn(Pos{3}, Vel{30}, Tag{});
    w.spawn(Vel{40});

    std::vector<Entity> both;
    for (auto [e, p, v] : w.query<Pos, Vel>()) {
        both.push_back(e);
        EXPECT_EQ(v.v, p.x * 10);
    }
    EXPECT_EQ(both, (std::vector<Entity>{a, c}));

    // In turn these match c, b and a. The entity with just a Vel is left out, as it has no Pos.
    EXPECT_EQ(w.query<Pos>(With<Tag>{}).count(), 1u);
    EXPECT_EQ(w.query<Pos>(Without<Vel>{}).count(), 1u);
    EXPECT_EQ(w.query<Pos>(With<Vel>{}, Without<Tag>{}).count(), 1u);

    int with_vel = 0;
    // An optional term does not filter: the three entities with a Pos are visited, and v is null
    // for the one without a Vel.
    for (auto [e, p, v] : w.query<Pos, Opt<Vel>>()) {
        if (v) {
            ++with_vel;
        } else {
            EXPECT_EQ(e, b);
        }
    }
    EXPECT_EQ(with_vel, 2);

    // The binding is a copy of the handle, not of the component, so the write reaches the stored
    // Pos.
    for (auto [e, p] : w.query<Mut<Pos>>(With<Tag>{})) {
        p.write().x = 99;
    }
    EXPECT_EQ(w.get<Pos>(c)->x, 99);
    // The extra parentheses keep the macro from splitting its arguments at the commas between the
    // template arguments.
    EXPECT_EQ((w.query<Pos, Tag, Counter>().count()), 0u);  // a type never stored
}

TEST(WorldQuery, SingleFailsSoftlyOnNoneOrSeveral) {
    World w;
    // None and several both give an empty result, so callers need one check for either case.
    EXPECT_FALSE(w.single<Pos>());
    Entity a = w.spawn(Pos{1});
    auto one = w.single<Pos>();
    ASSERT_TRUE(one);
    EXPECT_EQ(std::get<0>(*one), a);
    w.spawn(Pos{2});
    EXPECT_FALSE(w.single<Pos>());
    EXPECT_FALSE(w.single<Mut<Pos>>());
}

// ------------------------------------------------------------ change detection

struct Seen {
    // Entities are recorded by their x as an int, so tests give them whole, distinct values.
    std::vector<int> added;
    std::vector<int> changed;
    bool counter_changed = false;
};

// Reports what is new since the calling system's last run. The lists are cleared first, so they
// describe this run alone, and the bypass keeps this bookkeeping from marking Seen as changed.
void observe_changes(World& w) {
    Seen& seen = w.resource_mut<Seen>().bypass_change_detection();
    seen.added.clear();
    seen.changed.clear();
    for (auto [e, p] : w.query<Pos>(Added<Pos>{})) {
        seen.added.push_back(static_cast<int>(p.x));
    }
    for (auto [e, p] : w.query<Pos>(Changed<Pos>{})) {
        seen.changed.push_back(static_cast<int>(p.x));
    }
    seen.counter_changed = w.is_resource_changed<Counter>();
}

TEST(ChangeDetection, SinceThisSystemLastRan) {
    World w;
    w.insert_resource(Seen{});
    w.insert_resource(Counter{});
    // One state for all runs below, as "since the last run" is measured from it.
    SystemState state;
    auto run = [&] { w.run_as_system(state, observe_changes); };
    Entity a = w.spawn(Pos{1});

    run();  // first run: everything counts as added and changed
    EXPECT_EQ(w.resource<Seen>().added, std::vector<int>{1});
    EXPECT_EQ(w.resource<Seen>().changed, std::vector<int>{1});
    EXPECT_TRUE(w.resource<Seen>().counter_changed);

    run();  // nothing happened since
    EXPECT_TRUE(w.resource<Seen>().added.empty());
    EXPECT_TRUE(w.resource<Seen>().changed.empty());
    EXPECT_FALSE(w.resource<Seen>().counter_changed);

    // Mutable access that only reads marks nothing.
    Mut<Pos> p = w.get_mut<Pos>(a);
    // Reading goes through the arrow; a change is marked by write(), not by obtaining the handle.
    EXPECT_EQ(p->x, 1);
    Mut<Counter> c = w.resource_mut<Counter>();
    EXPECT_EQ(c->value, 0);
    run();
    EXPECT_TRUE(w.resource<Seen>().changed.empty());
    EXPECT_FALSE(w.resource<Seen>().counter_changed);

    // A write is seen once; replacing a component is a change, not an addition.
    w.get_mut<Pos>(a).write().x = 2;
    w.resource_mut<Counter>().write().value = 1;
    run();
    EXPECT_TRUE(w.resource<Seen>().added.empty());
    EXPECT_EQ(w.resource<Seen>().changed, std::vector<int>{2});
    EXPECT_TRUE(w.resource<Seen>().counter_changed);
    // The entity already has a Pos, so this replaces it: changed lists 3, added stays empty.
    w.insert(a, Pos{3});
    run();
    EXPECT_TRUE(w.resource<Seen>().added.empty());
    EXPECT_EQ(w.resource<Seen>().changed, std::vector<int>{3});

    // Removed and added again: added anew.
    w.remove<Pos>(a);
    w.insert(a, Pos{4});
    // Both steps fall between two runs, and the system sees their sum: one addition with x = 4.
    run();
    EXPECT_EQ(w.resource<Seen>().added, std::vector<int>{4});
}

// Logs how many changed entities it sees before it writes, then adds 1 to each x. The log is a
// local that is not cleared, so it keeps one number per run.
void write_pos(World& w) {
    w.local<Seen>().changed.push_back(static_cast<int>(w.query<Pos>(Changed<Pos>{}).count()));
    for (auto [e, p] : w.query<Mut<Pos>>()) {
        p.write().x += 1;
    }
}

TEST(ChangeDetection, SystemDoesNotSeeItsOwnWritesButOthersDo) {
    World w;
    w.insert_resource(Seen{});
    w.spawn(Pos{0});
    SystemState writer;
    SystemState reader;
    // x goes from 0 to 1 here and to 2 in the second run, which are the values the reader reports
    // after each.
    w.run_as_system(writer, write_pos);  // first run: its query sees the entity as changed
    w.run_as_system(reader, observe_changes);
    EXPECT_EQ(w.resource<Seen>().changed, std::vector<int>{1});
    w.run_as_system(writer, write_pos);  // its own write from the last run is not news
    w.run_as_system(reader, observe_changes);
    EXPECT_EQ(w.resource<Seen>().changed, std::vector<int>{2});
    // The writer saw one change on its first run and none on the second, although its own write
    // lay between. Locals can be read from outside through the state.
    EXPECT_EQ(writer.local<Seen>().changed, (std::vector<int>{1, 0}));
}

TEST(ChangeDetection, AddedByCommandsIsSeenByTheQueuingSystemNextRun) {
    World w;
    w.insert_resource(Seen{});
    SystemState state;
    // Looks first and queues afterwards. The local counter is 0 on the first run only, so a single
    // entity is spawned.
    auto body = [](World& world) {
        observe_changes(world);
        if (world.local<Counter>().value++ == 0) {
            world.commands().spawn(Pos{7});
        }
    };
    w.run_as_system(state, body);
    // The lists were filled before the spawn was even queued.
    EXPECT_TRUE(w.resource<Seen>().added.empty());
    w.run_as_system(state, body);
    // The spawn was applied after the first run ended, and must count as later than that run, or
    // the system would miss what it queued itself.
    EXPECT_EQ(w.resource<Seen>().added, std::vector<int>{7});
}

// ------------------------------------------------------------ hierarchy

TEST(Hierarchy, DespawnRecursiveRemovesAllDescendantsOnly) {
    World w;
    Entity root = w.spawn(Pos{0});
    Entity child = w.spawn_child(root, Pos{1});
    Entity grandchild = w.spawn_child(child, Pos{2});
    Entity sibling = w.spawn_child(root, Pos{3});
    Entity other = w.spawn(Pos{4});
    EXPECT_EQ(std::vector<Entity>(w.children(root).begin(), w.children(root).end()),
              (std::vector<Entity>{child, sibling}));

    // Takes the grandchild along and also drops the child from the root's list, leaving no dead id
    // there.
    w.despawn_recursive(child);
    EXPECT_FALSE(w.is_alive(child));
    EXPECT_FALSE(w.is_alive(grandchild));
    EXPECT_TRUE(w.is_alive(sibling));
    EXPECT_EQ(std::vector<Entity>(w.children(root).begin(), w.children(root).end()),
              std::vector<Entity>{sibling});

    w.despawn_descendants(root);
    EXPECT_TRUE(w.is_alive(root));
    EXPECT_FALSE(w.is_alive(sibling));
    EXPECT_TRUE(w.children(root).empty());
    EXPECT_TRUE(w.is_alive(other));
    // Root and other are left of the five.
    EXPECT_EQ(w.entity_count(), 2u);
}

TEST(Hierarchy, SetParentMovesChildAndRefusesCycles) {
    World w;
    Entity a = w.spawn();
    Entity b = w.spawn_child(a);
    Entity c = w.spawn_child(b);
    // c is below b, which is below a, so a under c would close the ring.
    EXPECT_FALSE(w.set_parent(a, c));  // would make a loop
    EXPECT_FALSE(w.set_parent(a, a));
    // A refused move leaves the entity as it was, here without a parent.
    EXPECT_FALSE(w.parent(a));
    // Moving also takes c out of b's list, so it is not listed under two parents.
    EXPECT_TRUE(w.set_parent(c, a));
    EXPECT_EQ(w.parent(c), a);
    EXPECT_TRUE(w.children(b).empty());
    EXPECT_EQ(w.children(a).size(), 2u);
    w.despawn(a);  // alone: the children become roots
    EXPECT_FALSE(w.parent(b));
    EXPECT_FALSE(w.parent(c));
}

// ------------------------------------------------------------ commands

struct Log {
    // One line per run, so comparing the whole list checks the order as well as the content.
    std::vector<std::string> lines;
};

TEST(Commands, AppliedRightAfterTheQueuingSystem) {
    World w;
    w.insert_resource(Log{});
    SystemState first;
    SystemState second;
    // Lives outside both systems to carry the id from the one that spawns to the one that checks.
    Entity spawned;
    w.run_as_system(first, [&](World& world) {
        Commands cmd = world.commands();
        // The id is handed out at once, while the components wait for the queue to be applied.
        spawned = cmd.spawn(Pos{5}).id();
        cmd.insert_resource(Counter{9});
        // Not applied while the system runs.
        EXPECT_FALSE(world.has<Pos>(spawned));
        EXPECT_FALSE(world.contains_resource<Counter>());
    });
    // Applied before the next system starts.
    w.run_as_system(second, [&](World& world) {
        EXPECT_EQ(world.get<Pos>(spawned)->x, 5);
        EXPECT_EQ(world.resource<Counter>().value, 9);
    });
}

TEST(Commands, EntityCommandsInOrderAndIgnoredForGoneEntities) {
    World w;
    Entity target = w.spawn(Pos{1});
    Entity parent = w.spawn();
    Commands cmd = w.commands();
    // Queued as three steps: Vel goes in, Pos comes out, then the parent is set.
    cmd.entity(target).insert(Vel{2}).remove<Pos>().set_parent(parent);
    Entity root = cmd.spawn(Tag{}).id();
    Entity first_child;
    cmd.entity(root).with_children([&](ChildSpawner& c) {
        first_child = c.spawn(Pos{10}).id();
        c.spawn(Pos{11});
    });
    // Spawned directly, so it is alive while its despawn waits in the queue.
    Entity doomed = w.spawn(Pos{0});
    cmd.entity(doomed).despawn();
    cmd.entity(doomed).insert(Vel{});  // after the despawn: nothing happens
    // No system is running that would apply the queue on its return, so it is applied by hand.
    w.flush();

    EXPECT_FALSE(w.has<Pos>(target));
    EXPECT_EQ(w.get<Vel>(target)->v, 2);
    EXPECT_EQ(w.parent(target), parent);
    ASSERT_EQ(w.children(root).size(), 2u);
    // Children keep the order they were spawned in, and the id given out inside the callback is
    // the one in use after the flush.
    EXPECT_EQ(w.children(root)[0], first_child);
    EXPECT_FALSE(w.is_alive(doomed));
}

// ------------------------------------------------------------ one-shot systems

void record_input(World& w, std::uint16_t id) {
    w.resource_mut<Log>().write().lines.push_back("input " + std::to_string(id));
    w.local<Counter>().value++;
    w.commands().insert_resource(Counter{w.local<Counter>().value});
}

struct Sky {
    std::vector<float> colors;
};

void take_sky_by_reference(World& w, const Sky& sky) {
    w.resource_mut<Log>().write().lines.push_back("sky " + std::to_string(sky.colors.size()));
}

// The queued systems run after this one returns, when its own sky no longer exists. Passing a
// reference on would leave them with a dangling one.
void queue_two_runs(World& w) {
    w.resource_mut<Log>().write().lines.push_back("queuer");
    w.commands().run_system_with(&record_input, 5);
    w.commands().run_system_with(&record_input, 13);
    Sky sky{{1, 2, 3}};
    w.commands().run_system_with(&take_sky_by_reference, sky);  // copied into the command
    // Emptied after queuing: the log must still say "sky 3", not "sky 0".
    sky.colors.clear();
}

TEST(OneShotSystems, QueuedRunsTakeTheirInputAndKeepLocalState) {
    World w;
    w.insert_resource(Log{});
    SystemState queuer;
    w.run_as_system(queuer, queue_two_runs);
    EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"queuer", "input 5", "input 13", "sky 3"}));
    // Each run's own commands were applied right after it; the local counted both runs.
    EXPECT_EQ(w.resource<Counter>().value, 2);
    // Called directly, the function finds the local left by the queued runs, so the count goes
    // from 2 to 3.
    w.run_system_with(&record_input, 1);
    EXPECT_EQ(w.resource<Counter>().value, 3);
}

// ------------------------------------------------------------ observers and events

struct Activate {
    int strength = 0;
};
struct Other {};

TEST(Observers, RunForTheirEntityWithCapturedValues) {
    World w;
    w.insert_resource(Log{});
    Entity button = w.spawn(Tag{});
    Entity elsewhere = w.spawn(Tag{});
    Commands cmd = w.commands();
    // Puts two observers on one entity. The row is captured by value, since they run long after
    // the loop variable is gone.
    for (int row : {1, 2}) {
        cmd.entity(button).observe<Activate>([row](World& world, Entity target, const Activate& a) {
            world.resource_mut<Log>().write().lines.push_back("row " + std::to_string(row) + " strength " +
                                                              std::to_string(a.strength));
            // Both observers insert a Counter on the same entity, so the later one's value, 2, is
            // what remains.
            world.commands().entity(target).insert(Counter{row});
        });
    }
    w.flush();
    w.trigger(button, Other{});  // no observer of that type
    w.trigger(elsewhere, Activate{});  // no observer on that entity
    EXPECT_TRUE(w.resource<Log>().lines.empty());
    w.trigger(button, Activate{7});
    EXPECT_EQ(w.resource<Log>().lines, (std::vector<std::string>{"row 1 strength 7", "row 2 strength 7"}));
    EXPECT_EQ(w.get<Counter>(button)->value, 2);  // each observer's commands applied after it
    // The observers go with their entity: a trigger on the dead id adds no line.
    w.despawn(button);
    w.trigger(button, Activate{});
    EXPECT_EQ(w.resource<Log>().lines.size(), 2u);
}

TEST(BufferedEvents, EachReaderSeesEachEventOnceWithinTwoFrames) {
    World w;
    // An event type has to be registered through this resource before it can be sent; the string
    // at the end has none and throws.
    w.insert_resource(Events<int>{});
    SystemState reader_a;
    SystemState reader_b;
    std::vector<int> seen_a;
    std::vector<int> seen_b;
    // The place reached in the stream belongs to the SystemState, so the two readers do not take
    // events from each other.
    auto read_a = [&](World& world) {
        for (int v : read_events<int>(world)) {
            seen_a.push_back(v);
        }
    };
    auto read_b = [&](World& world) {
        for (int v : read_events<int>(world)) {
            seen_b.push_back(v);
        }
    };
    w.send_event(1);
    w.run_as_system(reader_a, read_a);
    // One update keeps event 1 readable, which is why reader_b still gets it together with 2.
    update_events<int>(w);  // next frame
    w.send_event(2);
    w.run_as_system(reader_a, read_a);
    w.run_as_system(reader_b, read_b);  // first read: both frames' events
    update_events<int>(w);
    update_events<int>(w);  // two frames later: gone
    w.run_as_system(reader_a, read_a);
    EXPECT_EQ(seen_a, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen_b, (std::vector<int>{1, 2}));
    EXPECT_THROW(w.send_event(std::string("unregistered")), EcsError);
}

TEST(RequiredComponents, InsertedWhenMissingOnly) {
    World w;
    // From here on, adding a Pos brings a default Vel along.
    w.register_required<Pos, Vel>();
    Entity a = w.spawn(Pos{});
    EXPECT_TRUE(w.has<Vel>(a));
    // The Vel given in the same spawn wins over the default, which would have been 0.
    Entity b = w.spawn(Vel{5}, Pos{});
    EXPECT_EQ(w.get<Vel>(b)->v, 5);
}

}  // namespace
