// The engine's default plugin set. Engine modules append their plugins to the
// list in default_plugins.cpp; applications leave single plugins out by type or
// by name, or replace one with a configured copy:
//
//   app.add_plugins(engine::DefaultPlugins().disable("engine::audio::AudioPlugin"));
//   app.add_plugins(engine::DefaultPlugins().set(window::WindowPlugin{settings}));
#pragma once

#include "engine/app/plugin.hpp"

namespace engine {

class DefaultPlugins : public PluginGroup {
public:
    DefaultPlugins();
};

}  // namespace engine
