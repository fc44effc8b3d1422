// An application for tests of the game's sounds: frames on a manual clock, the audio
// store and playback mixing unheard (no device), and a player standing at the origin.
#pragma once

#include <memory>

#include "engine/app/app.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/time.hpp"
#include "player/walk/walk.hpp"

namespace test_support {

inline void add_sound_test_plugins(engine::App& app, std::shared_ptr<engine::ManualClock> clock) {
    app.insert_resource(engine::FrameClock{std::move(clock)});
    app.add_plugins(engine::TimePlugin{});
    engine::audio::AudioPlugin audio;
    audio.open_device = false;
    app.add_plugins(audio);
    app.insert_resource(walk::Player{});
}

}  // namespace test_support
