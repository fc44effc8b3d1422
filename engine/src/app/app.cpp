/*
 * Turns registered systems and plugins into an ordered frame loop. System configs gather functions
 * with their ordering and conditions, a schedule sorts them when it next runs after an addition,
 * and the app runs its schedules in a fixed order on each update. Plugins build as soon as they
 * are added, while the finish pass runs once, before the first update or the runner starts. Exit
 * events sent during a frame are collected at its end.
 */
#include "engine/app/app.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace engine {

// ------------------------------------------------------------ system configs

SystemConfigs::SystemConfigs(SystemFn system) { entries_.push_back(Entry{system, {}, {}, {}}); }

SystemConfigs::SystemConfigs(std::initializer_list<SystemConfigs> group) {
    for (const SystemConfigs& item : group) {
        entries_.insert(entries_.end(), item.entries_.begin(), item.entries_.end());
    }
}

// Applies to each entry held now, so a call on a group constrains all its members. `other` is
// matched by function pointer when the schedule sorts; a system absent from that schedule adds no
// constraint.
SystemConfigs& SystemConfigs::after(SystemFn other) {
    for (Entry& e : entries_) {
        e.after.push_back(other);
    }
    return *this;
}

SystemConfigs& SystemConfigs::before(SystemFn other) {
    for (Entry& e : entries_) {
        e.before.push_back(other);
    }
    return *this;
}

SystemConfigs& SystemConfigs::run_if(Condition condition) {
    for (Entry& e : entries_) {
        e.conditions.push_back(condition);
    }
    return *this;
}

// Each item waits for the systems of the item just before it, while systems inside one item gain
// no order among themselves. For chain({a, {b, c}, d}), b and c run after a, and d after both.
SystemConfigs chain(std::initializer_list<SystemConfigs> items) {
    SystemConfigs out;
    std::vector<SystemFn> previous;
    for (const SystemConfigs& item : items) {
        std::vector<SystemFn> current;
        for (SystemConfigs::Entry entry : item.entries()) {
            entry.after.insert(entry.after.end(), previous.begin(), previous.end());
            current.push_back(entry.system);
            out.entries_.push_back(std::move(entry));
        }
        previous = std::move(current);
    }
    return out;
}

// ------------------------------------------------------------ schedule

void Schedule::add(const SystemConfigs& configs) {
    for (const SystemConfigs::Entry& entry : configs.entries()) {
        // The state is a heap object, so its address holds when `nodes_` grows.
        nodes_.push_back(Node{entry, std::make_unique<SystemState>(system_name(entry.system))});
    }
    dirty_ = true;
}

void Schedule::sort() {
    // Kahn's algorithm, always taking the earliest-registered ready system, so the
    // order is deterministic and registration order wherever nothing constrains it.
    std::size_t n = nodes_.size();
    std::vector<std::vector<std::size_t>> successors(n);
    std::vector<std::size_t> pending(n, 0);
    // Declaring one pair from both sides adds the edge twice; `pending` then counts 2, and the two
    // entries in `successors` bring it back to 0.
    auto edge = [&](std::size_t from, std::size_t to) {
        successors[from].push_back(to);
        ++pending[to];
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) {
                continue;
            }
            const SystemConfigs::Entry& a = nodes_[i].entry;
            SystemFn other = nodes_[j].entry.system;
            if (std::find(a.after.begin(), a.after.end(), other) != a.after.end()) {
                edge(j, i);
            }
            if (std::find(a.before.begin(), a.before.end(), other) != a.before.end()) {
                edge(i, j);
            }
        }
    }
    std::vector<bool> done(n, false);
    order_.clear();
    // With A, B, C registered and A after C, A starts with one pending: the rounds pick B, then C,
    // which frees A, giving B, C, A. The scan restarts at 0 every round so that a freed early
    // system goes next.
    while (order_.size() < n) {
        std::size_t next = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (!done[i] && pending[i] == 0) {
                next = i;
                break;
            }
        }
        // Nothing is free though systems remain, so there is a cycle; the list also names systems
        // that merely wait on it. `dirty_` stays true after the throw, so the next run sorts again
        // instead of using the partial order.
        if (next == n) {
            std::string names;
            for (std::size_t i = 0; i < n; ++i) {
                if (!done[i]) {
                    names += (names.empty() ? "" : ", ") + nodes_[i].state->name;
                }
            }
            throw EcsError("system ordering has a cycle among: " + names);
        }
        done[next] = true;
        order_.push_back(next);
        for (std::size_t s : successors[next]) {
            --pending[s];
        }
    }
    dirty_ = false;
}

std::vector<SystemFn> Schedule::order() {
    if (dirty_) {
        sort();
    }
    std::vector<SystemFn> out;
    for (std::size_t i : order_) {
        out.push_back(nodes_[i].entry.system);
    }
    return out;
}

void Schedule::run(World& world) {
    if (dirty_) {
        sort();
    }
    for (std::size_t i : order_) {
        Node& node = nodes_[i];
        bool allowed = true;
        // Conditions are tested right before their own system, not up front, and the first false
        // one skips the rest.
        for (const Condition& condition : node.entry.conditions) {
            if (!world.evaluate_condition(*node.state, condition)) {
                allowed = false;
                break;
            }
        }
        if (allowed) {
            SystemFn fn = node.entry.system;
            world.run_as_system(*node.state, [fn](World& w) { fn(w); });
        }
    }
}

// ------------------------------------------------------------ plugins

PluginGroup& PluginGroup::disable(std::string_view name) {
    std::erase_if(plugins_, [&](const std::unique_ptr<Plugin>& p) { return p && p->name() == name; });
    return *this;
}

bool PluginGroup::contains(std::string_view name) const {
    return std::any_of(plugins_.begin(), plugins_.end(),
                       [&](const std::unique_ptr<Plugin>& p) { return p && p->name() == name; });
}

std::vector<std::string> PluginGroup::names() const {
    std::vector<std::string> out;
    for (const std::unique_ptr<Plugin>& p : plugins_) {
        out.push_back(p->name());
    }
    return out;
}

void PluginGroup::missing(const char* type) {
    throw EcsError(std::string("plugin group has no plugin of type ") + type);
}

// ------------------------------------------------------------ helpers

void request_exit(World& world, AppExit exit) { world.send_event(exit); }

std::string system_name(SystemFn system) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(system), &info) != 0 && info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // Copied before the free, as `demangled` is malloc'd memory; when demangling fails the raw
        // symbol is kept.
        std::string name = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
        // "ns::fn(engine::World&)" -> "ns::fn"
        if (std::size_t paren = name.find('('); paren != std::string::npos) {
            name.resize(paren);
        }
        return name;
    }
    return fmt::format("system@{}", reinterpret_cast<void*>(system));
}

// ------------------------------------------------------------ app

App::App() : world_(std::make_unique<World>()) { add_event<AppExit>(); }
App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

void App::add_boxed(std::unique_ptr<Plugin> plugin) {
    std::string name = plugin->name();
    if (plugin->is_unique() && plugin_names_.count(name) != 0) {
        throw PluginError(
            fmt::format("Error adding plugin {}: : plugin was already added in application", name));
    }
    // Recorded before `build`, so a unique plugin that its own build adds again is refused rather
    // than recursing. The reference below survives growth of `plugins_` by nested adds, since the
    // vector moves only the pointers.
    plugin_names_.insert(name);
    Plugin& added = *plugin;
    plugins_.push_back(std::move(plugin));
    added.build(*this);
}

bool App::is_plugin_added(std::string_view name) const {
    return plugin_names_.find(name) != plugin_names_.end();
}

Schedule& App::schedule(ScheduleLabel label) { return schedules_[label]; }

App& App::add_systems(ScheduleLabel label, const SystemConfigs& configs) {
    schedules_[label].add(configs);
    return *this;
}

App& App::set_runner(Runner runner) {
    runner_ = std::move(runner);
    return *this;
}

void App::finish() {
    if (finished_) {
        return;
    }
    // Set first, so a nested call returns at once and no plugin finishes twice.
    finished_ = true;
    // Index loop: a finish may add plugins (their finish runs too).
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        plugins_[i]->finish(*this);
    }
}

void App::update() {
    finish();
    world_->flush();
    if (!started_) {
        started_ = true;
        schedules_[Startup].run(*world_);
    }
    for (ScheduleLabel label : {First, PreUpdate, Update, PostUpdate, Last}) {
        schedules_[label].run(*world_);
    }
    world_->flush();
    collect_exit();
}

void App::collect_exit() {
    const Events<AppExit>* events = world_->get_resource<Events<AppExit>>();
    if (!events) {
        return;
    }
    for (const AppExit& e : events->read(exit_cursor_)) {
        // The first exit is kept, except that a failure replaces a success: success, error 3,
        // error 4 ends as error 3.
        if (!exit_ || (exit_->is_success() && !e.is_success())) {
            exit_ = e;
        }
    }
}

AppExit App::run() {
    // Finishing comes before the runner is looked at, so a plugin may still install one in its
    // `finish`.
    finish();
    if (runner_) {
        Runner runner = std::move(runner_);
        return runner(*this);
    }
    // Without a runner the app does a single frame and reports success unless an exit was
    // collected.
    update();
    return exit_.value_or(AppExit::success());
}

}  // namespace engine
