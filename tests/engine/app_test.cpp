// The App: plugins, schedules, ordering, run conditions, exit and default plugins.
#include "engine/app/app.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/default_plugins.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"

using namespace engine;

namespace {

// Runs small Apps whose systems write their names into this resource, then compares the list with
// the expected order. The three plugins order their systems around orbit_camera and switch them by
// FreeCam, which exercises ordering and run conditions across plugins. Later tests cover plugin
// errors, plugin groups and the run loop. Trace must be inserted before a tracing system runs, and
// frame clears it before each update, so its result holds the calls of one frame.
struct Trace {
    std::vector<std::string> calls;
};

void trace(World& w, const char* name) { w.resource_mut<Trace>().write().calls.push_back(name); }

void walk(World& w) { trace(w, "walk"); }
void orbit_camera(World& w) { trace(w, "orbit_camera"); }
void fly(World& w) { trace(w, "fly"); }
void spawn_model(World& w) { trace(w, "spawn_model"); }
void animate(World& w) { trace(w, "animate"); }
void labels(World& w) { trace(w, "labels"); }
void setup(World& w) { trace(w, "setup"); }

struct FreeCam {
    bool active = false;
};
// Without a FreeCam resource this is false and freecam_off true, so the viewer and walk systems
// also run in an app that lacks FreeCamPlugin.
bool freecam_on(World& w) {
    const FreeCam* f = w.get_resource<FreeCam>();
    return f && f->active;
}
bool freecam_off(World& w) { return !freecam_on(w); }

class ViewerPlugin : public Plugin {
public:
    std::string name() const override { return "velmora_game::viewer::ViewerPlugin"; }
    void build(App& app) override {
        app.init_resource<Trace>();
        app.add_systems(Startup, &setup);
        app.add_systems(
            Update, {chain({&spawn_model, &animate}), system(&orbit_camera).run_if(&freecam_off), &labels});
    }
};

class WalkPlugin : public Plugin {
public:
    std::string name() const override { return "velmora_game::walk::WalkPlugin"; }
    void build(App& app) override {
        // The ordering target is named by its function, so this plugin can refer to a system that
        // another plugin registers.
        app.add_systems(Update, system(&walk).run_if(&freecam_off).before(&orbit_camera));
    }
};

class FreeCamPlugin : public Plugin {
public:
    std::string name() const override { return "velmora_game::freecam::FreeCamPlugin"; }
    void build(App& app) override {
        app.init_resource<FreeCam>();
        app.add_systems(Update, system(&fly).run_if(&freecam_on).before(&orbit_camera));
    }
};

std::vector<std::string> frame(App& app) {
    app.world().resource_mut<Trace>().write().calls.clear();
    app.update();
    return app.world().resource<Trace>().calls;
}

TEST(AppSchedules, OrderingAcrossPluginsAndRunConditions) {
    App app;
    app.add_plugins(ViewerPlugin{}, WalkPlugin{}, FreeCamPlugin{});
    // The camera waits for the walk and the free camera registered after it by
    // other plugins; everything else keeps its registration order.
    EXPECT_EQ(frame(app), (std::vector<std::string>{"setup", "spawn_model", "animate", "labels", "walk",
                                                    "orbit_camera"}));
    // Startup only once.
    EXPECT_EQ(frame(app),
              (std::vector<std::string>{"spawn_model", "animate", "labels", "walk", "orbit_camera"}));
    // freecam_off now fails for both walk and orbit_camera, and fly, skipped until now, runs. The
    // skipped systems leave no entry in the trace.
    app.world().resource_mut<FreeCam>().write().active = true;
    EXPECT_EQ(frame(app), (std::vector<std::string>{"spawn_model", "animate", "labels", "fly"}));
}

TEST(AppSchedules, ChainAndAfterOverrideRegistrationOrder) {
    App app;
    app.init_resource<Trace>();
    app.add_systems(Update, system(&labels).after(&animate));
    app.add_systems(Update, chain({&animate, &walk, &fly}));
    app.add_systems(Update, system(&spawn_model).before(&animate));
    // labels was registered first, so it takes its place as soon as animate no longer holds it
    // back, ahead of walk and fly. spawn_model comes first despite being registered last, because
    // animate waits for it.
    EXPECT_EQ(app.schedule(Update).order(),
              (std::vector<SystemFn>{&spawn_model, &animate, &labels, &walk, &fly}));
}

TEST(AppSchedules, OrderingCycleIsAnError) {
    App app;
    app.init_resource<Trace>();
    app.add_systems(Update, system(&walk).after(&fly));
    app.add_systems(Update, system(&fly).after(&walk));
    // Both registrations are accepted; the cycle shows up only when the schedule is about to run.
    EXPECT_THROW(app.update(), EcsError);
}

// Serves in two separate roles: as the local counter of the condition and as the resource whose
// changes the guarded system watches. Writing the resource leaves the count alone.
struct CondCalls {
    int value = 0;
};
bool counted_condition(World& w) {
    // A condition sees the guarded system's locals and change ticks.
    w.local<CondCalls>().value++;
    // True on every second check: the counts 1 and 3 skip the system, 2 and 4 let it run.
    return w.local<CondCalls>().value % 2 == 0;
}

TEST(AppSchedules, ConditionSkipsDoNotAdvanceTheSystemsLastRun) {
    App app;
    app.init_resource<Trace>();
    app.init_resource<CondCalls>();
    app.add_systems(Update, system([](World& w) {
                                if (w.is_resource_changed<CondCalls>()) {
                                    trace(w, "changed");
                                }
                            }).run_if(&counted_condition));
    app.update();  // condition false
    app.world().resource_mut<Trace>().write().calls.clear();
    app.update();  // first run: everything is new
    EXPECT_EQ(app.world().resource<Trace>().calls, std::vector<std::string>{"changed"});
    // The write matters here, not the value. It falls before the skipped third update, so if a
    // skip counted as a run, the fourth update would see no change and the trace would stay empty.
    app.world().resource_mut<CondCalls>().write().value = 1;
    app.update();  // skipped
    app.world().resource_mut<Trace>().write().calls.clear();
    app.update();  // the write made while it was skipped is still news
    EXPECT_EQ(app.world().resource<Trace>().calls, std::vector<std::string>{"changed"});
}

TEST(AppPlugins, DuplicateUniquePluginStopsWithExactMessage) {
    App app;
    app.add_plugins(WalkPlugin{});
    EXPECT_TRUE(app.is_plugin_added("velmora_game::walk::WalkPlugin"));
    try {
        app.add_plugins(WalkPlugin{});
        FAIL() << "expected PluginError";
    } catch (const PluginError& e) {
        // The text is compared character by character, so the doubled colon is part of what is
        // expected. FAIL covers the case where nothing is thrown.
        EXPECT_STREQ(
            e.what(),
            "Error adding plugin velmora_game::walk::WalkPlugin: : plugin was already added in application");
    }
}

TEST(AppPlugins, GroupsLeaveOutByTypeOrName) {
    std::vector<std::string> all = DefaultPlugins().names();
    EXPECT_NE(std::find(all.begin(), all.end(), "engine::time::TimePlugin"), all.end());
    DefaultPlugins defaults;
    // One plugin is left out by type and one by name. The drop of exactly two names below shows
    // that both were in the default set.
    defaults.disable<TimePlugin>().disable("engine::transform::TransformPlugin");
    EXPECT_FALSE(defaults.contains("engine::time::TimePlugin"));
    EXPECT_FALSE(defaults.contains("engine::transform::TransformPlugin"));
    EXPECT_EQ(defaults.names().size(), all.size() - 2);
    EXPECT_THROW(DefaultPlugins().set(WalkPlugin{}), EcsError);  // nothing of that type to replace

    // Only engine-core plugins here: the default set also opens windows and audio.
    PluginGroup group;
    group.add(TimePlugin{}).add(TransformPlugin{}).add(ViewerPlugin{});
    group.disable<TimePlugin>().disable("velmora_game::viewer::ViewerPlugin");
    App app;
    // The app is built but not updated: walk writes to Trace, which ViewerPlugin would have
    // inserted, and that plugin is left out.
    app.add_plugins(std::move(group), WalkPlugin{});
    EXPECT_FALSE(app.world().contains_resource<Time>());
    EXPECT_TRUE(app.is_plugin_added("engine::transform::TransformPlugin"));
    EXPECT_FALSE(app.is_plugin_added("velmora_game::viewer::ViewerPlugin"));
    EXPECT_TRUE(app.is_plugin_added("velmora_game::walk::WalkPlugin"));
}

void exit_on_third_frame(World& w) {
    // The local counter starts at 0, so the test holds in the third update only. Both requests
    // come in that same frame, error first, to show that the later success does not replace it.
    if (++w.local<int>() == 3) {
        request_exit(w, AppExit::error(3));
        request_exit(w, AppExit::success());
    }
}

TEST(AppRun, RunnerGetsTheAppAndExitCarriesTheFirstError) {
    App app;
    app.add_systems(Update, &exit_on_third_frame);
    int frames = 0;
    app.set_runner([&](App& a) {
        // The exit is checked before each update, so the request made in the third one ends the
        // loop with frames at 3, and should_exit holds a value when it is dereferenced below.
        while (!a.should_exit()) {
            a.update();
            ++frames;
        }
        return *a.should_exit();
    });
    EXPECT_EQ(app.run(), AppExit::error(3));
    EXPECT_EQ(frames, 3);
}

TEST(AppRun, WithoutRunnerOneFrame) {
    App app;
    app.add_systems(Update, &exit_on_third_frame);
    // A single update brings the counter to 1, so no exit is requested. The empty event list shows
    // that success is the default result of run, not the request made by the system.
    EXPECT_EQ(app.run(), AppExit::success());
    EXPECT_EQ(app.world().resource<Events<AppExit>>().empty(), true);
}

}  // namespace
