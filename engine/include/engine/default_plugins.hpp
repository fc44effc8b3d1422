// The engine's default plugin set, in this order: time, transform, visibility,
// assets, window, window system (event loop), input, render, UI, audio.
// Applications leave single plugins out by type or by name, or replace one with a
// configured copy:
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
