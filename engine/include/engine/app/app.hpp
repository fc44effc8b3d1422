// The application: a World, the schedules that run systems on it, the plugins
// that were added, and the runner that drives frames.
//
// ================================================================ usage guide
//
// A system is a plain function taking the world:
//
//   void spawn_terrain(engine::World& world) {
//       engine::Commands cmd = world.commands();
//       const Pending& pending = world.resource<Pending>();        // required resource (throws if absent)
//       const Ground* ground = world.get_resource<Ground>();        // optional resource (null if absent)
//       engine::Mut<Ground> g = world.resource_mut<Ground>();       // write access
//       g.write().chunks.push_back(...);                            // write() marks it changed
//       for (auto [e, transform, orbit] :
//            world.query<engine::Mut<engine::Transform>, Orbit>(engine::With<Camera3d>{})) {
//           transform.write().translation = orbit.target;          // orbit is const Orbit&
//       }
//       if (auto one = world.single<engine::Mut<Orbit>>()) {        // exactly one, else nullopt
//           auto [cam, orbit] = *one;
//       }
//       engine::Entity root = cmd.spawn(engine::Transform::from_xyz(1, 2, 3), ModelRoot{}).id();
//       cmd.entity(root).with_children([](engine::ChildSpawner& c) { c.spawn(engine::Transform{}); });
//       cmd.entity(old_root).despawn();                              // with all descendants
//   }
//
// Queries: terms T (const T&), Mut<T>, Opt<T> (const T*), Opt<Mut<T>>; filters With<...>,
// Without<...>, Added<T>, Changed<T> (see engine/ecs/query.hpp).
// Commands are applied right after the system that queued them returns.
//
// Change detection is "since this system last ran" (a first run sees everything as
// changed): world.is_resource_changed<T>(), Changed<T>/Added<T> filters, Mut::is_changed().
// Only Mut::write() (and inserts) mark changes; reading through a Mut marks nothing.
//
// Per-system local state: `Remembered& r = world.local<Remembered>();` (one value per
// type per system, default-constructed on first use, kept between runs).
//
// Registering, in a plugin:
//
//   class TerrainPlugin : public engine::Plugin {
//   public:
//       std::string name() const override { return "velmora_game::terrain::TerrainPlugin"; }
//       void build(engine::App& app) override {
//           app.insert_resource(Ground{});
//           app.add_systems(engine::Startup, &setup);
//           app.add_systems(engine::Update, {
//               engine::chain({&viewer::spawn_model, &viewer::animate}),   // runs in this order
//               engine::system(&viewer::orbit_camera).run_if(&freecam::off),
//               engine::system(&walk::walk).before(&viewer::orbit_camera),  // across plugins too
//           });
//       }
//   };
//   app.add_plugins(engine::DefaultPlugins().disable<SomePlugin>(), TerrainPlugin{});
//
// A run condition is `bool cond(engine::World&)` (or any callable of that shape).
//
// One-shot systems with an input: `void pick(engine::World&, Character c)`, queued with
// `cmd.run_system_with(&viewer::pick, character)` or run now with world.run_system_with.
//
// Observers on an entity (UI buttons): see engine/ecs/events.hpp.
//   cmd.entity(button).observe<Activate>([row](engine::World& w, engine::Entity, const Activate&) {...});
//
// Assets (engine/assets/assets.hpp): `app.init_asset<Mesh>()` once; then in systems
//   engine::Handle<Image> h = world.resource_mut<engine::Assets<Image>>().write().add(image);
//
// Time (engine/core/time.hpp): world.resource<engine::Time>().delta_secs(), elapsed_secs(),
// elapsed_secs_f64(). Ending the program: engine::request_exit(world, engine::AppExit::success()).
//
// Frame order: Startup (first frame only), then First, PreUpdate, Update, PostUpdate
// (transform and visibility propagation, asset events), Last (rendering).
// ============================================================================
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/app/plugin.hpp"
#include "engine/ecs/world.hpp"

namespace engine {

enum class ScheduleLabel : std::uint8_t { Startup, First, PreUpdate, Update, PostUpdate, Last };
inline constexpr ScheduleLabel Startup = ScheduleLabel::Startup;
inline constexpr ScheduleLabel First = ScheduleLabel::First;
inline constexpr ScheduleLabel PreUpdate = ScheduleLabel::PreUpdate;
inline constexpr ScheduleLabel Update = ScheduleLabel::Update;
inline constexpr ScheduleLabel PostUpdate = ScheduleLabel::PostUpdate;
inline constexpr ScheduleLabel Last = ScheduleLabel::Last;

// A run condition; the system runs only when every one of its conditions holds.
using Condition = std::function<bool(World&)>;

// One or more systems with their ordering and run conditions, as passed to add_systems.
class SystemConfigs {
public:
    struct Entry {
        SystemFn system;
        std::vector<Condition> conditions;
        std::vector<SystemFn> after;
        std::vector<SystemFn> before;
    };

    SystemConfigs(SystemFn system);  // NOLINT: a bare function is a one-system config
    SystemConfigs(std::initializer_list<SystemConfigs> group);

    // Each system of this config runs after / before every registration of `other`
    // in the same schedule (no effect when `other` is not in it).
    SystemConfigs& after(SystemFn other);
    SystemConfigs& before(SystemFn other);
    // Adds a run condition to each system of this config.
    SystemConfigs& run_if(Condition condition);

    const std::vector<Entry>& entries() const { return entries_; }

private:
    friend SystemConfigs chain(std::initializer_list<SystemConfigs> items);
    SystemConfigs() = default;
    std::vector<Entry> entries_;
};

// A config of one system (for chaining calls: system(&f).run_if(&cond)).
inline SystemConfigs system(SystemFn fn) { return SystemConfigs(fn); }
// The items run in the given order.
SystemConfigs chain(std::initializer_list<SystemConfigs> items);

// The systems of one schedule, run in an order that honours every after/before
// constraint and is otherwise the order of registration. Single-threaded.
class Schedule {
public:
    void add(const SystemConfigs& configs);
    // Runs each system whose conditions hold, applying its commands after it.
    void run(World& world);
    std::size_t size() const { return nodes_.size(); }
    // The systems in run order (sorting first if needed); for tests and diagnostics.
    std::vector<SystemFn> order();

private:
    struct Node {
        SystemConfigs::Entry entry;
        std::unique_ptr<SystemState> state;
    };
    void sort();
    std::vector<Node> nodes_;
    std::vector<std::size_t> order_;
    bool dirty_ = false;
};

// The application-exit message; code 0 is success.
struct AppExit {
    int code = 0;
    static AppExit success() { return AppExit{0}; }
    static AppExit error(int code = 1) { return AppExit{code == 0 ? 1 : code}; }
    bool is_success() const { return code == 0; }
    friend bool operator==(const AppExit&, const AppExit&) = default;
};

// Asks the application to end after the current frame.
void request_exit(World& world, AppExit exit);

// A readable name for a system function (its symbol when the program exports one).
std::string system_name(SystemFn system);

// "Error adding plugin {}: : plugin was already added in application"
class PluginError : public EcsError {
public:
    using EcsError::EcsError;
};

class App {
public:
    using Runner = std::function<AppExit(App&)>;

    App();
    ~App();
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;

    World& world() { return *world_; }
    const World& world() const { return *world_; }

    // Adds plugins and plugin groups in order, running each build as it is added.
    // A unique plugin whose name was added before throws PluginError.
    template <class... Ps>
    App& add_plugins(Ps&&... items) {
        (add_item(std::forward<Ps>(items)), ...);
        return *this;
    }
    bool is_plugin_added(std::string_view name) const;

    App& add_systems(ScheduleLabel label, const SystemConfigs& configs);
    Schedule& schedule(ScheduleLabel label);

    template <class T>
    App& insert_resource(T value) {
        world_->insert_resource(std::move(value));
        return *this;
    }
    template <class T>
    App& init_resource() {
        world_->init_resource<T>();
        return *this;
    }
    // Registers a buffered event channel Events<E>, swapped once per frame in First.
    template <class E>
    App& add_event();
    // Registers the asset store Assets<T> (defined in engine/assets/assets.hpp).
    template <class T>
    App& init_asset();
    template <class A, class B>
    App& register_required_components() {
        world_->register_required<A, B>();
        return *this;
    }

    App& set_runner(Runner runner);
    // Runs every plugin's finish once; update() and run() call it.
    void finish();
    // One frame: Startup the first time, then First, PreUpdate, Update, PostUpdate, Last.
    void update();
    // Set once a frame sent AppExit (the first error wins over successes).
    std::optional<AppExit> should_exit() const { return exit_; }
    // Hands over to the runner (without one: a single frame) and returns its result.
    AppExit run();

private:
    template <class P>
    void add_item(P&& item) {
        using T = std::decay_t<P>;
        if constexpr (std::is_base_of_v<PluginGroup, T>) {
            for (std::unique_ptr<Plugin>& plugin : item.take()) {
                add_boxed(std::move(plugin));
            }
        } else {
            static_assert(std::is_base_of_v<Plugin, T>, "add_plugins takes plugins and plugin groups");
            add_boxed(std::make_unique<T>(std::forward<P>(item)));
        }
    }
    void add_boxed(std::unique_ptr<Plugin> plugin);
    void collect_exit();

    std::unique_ptr<World> world_;
    std::map<ScheduleLabel, Schedule> schedules_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::set<std::string, std::less<>> plugin_names_;
    Runner runner_;
    bool finished_ = false;
    bool started_ = false;
    std::optional<AppExit> exit_;
    std::uint64_t exit_cursor_ = 0;
};

template <class E>
App& App::add_event() {
    if (!world_->contains_resource<Events<E>>()) {
        world_->insert_resource(Events<E>{});
        add_systems(First, &update_events<E>);
    }
    return *this;
}

}  // namespace engine
