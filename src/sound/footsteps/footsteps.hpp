// Footsteps: while the player's character moves, a footstep sound plays at a fixed
// rhythm, cycling through five grass footstep sounds of the game's data in an
// interleaved order. The sounds are fetched once by a counted background thread; the
// per-frame system turns them into sound assets as they arrive. Windowed game only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/assets/assets.hpp"
#include "engine/app/plugin.hpp"
#include "engine/assets/assets.hpp"
#include "engine/audio/audio.hpp"
#include "base/pending.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace footsteps {

// The five sounds, fetched in this order.
inline constexpr std::array<std::string_view, 5> SOUND_PATHS = {
    "sound/character/footsteps/mfootmediumlargegrassa.wav",
    "sound/character/footsteps/mfootmediumlargegrassb.wav",
    "sound/character/footsteps/mfootmediumlargegrassc.wav",
    "sound/character/footsteps/mfootmediumlargegrassd.wav",
    "sound/character/footsteps/mfootmediumlargegrasse.wav",
};

inline constexpr float RUN_STEP = 0.38f;  // seconds between steps running or sidestepping
inline constexpr float BACKWARD_STEP = 0.55f;  // seconds between steps walking backwards
inline constexpr float STEP_VOLUME = 0.5f;  // linear

// Resource: the footstep sounds and the rhythm.
struct Steps {
    std::vector<engine::Handle<engine::audio::AudioSource>> sounds;  // ready to play, in arrival order
    pending::Cell<assets::Bytes> loaded;  // fetched WAV files not yet turned into sounds
    std::uint64_t step_count = 0;  // footsteps played so far
    float timer = 0.0f;  // seconds until the next footstep
};

// The sound of the n-th step among `count` sounds: each run of `count` steps plays
// every sound once, each run starting one sound later than the last.
std::size_t step_index(std::uint64_t n, std::size_t count);

// Seconds to the next step for the movement animation.
float step_interval(std::uint16_t move_anim);

// Thread body: fetches the five sounds in order into `loaded`, printing each failure.
void footstep_sounds_thread(pending::Cell<assets::Bytes> loaded);

// Start-up system: starts the counted thread that fetches the sounds.
void load(engine::World& world);
// Update system (while the free camera is off): takes fetched sounds and plays a step
// whenever the timer runs out while the player moves.
void step(engine::World& world);

class FootstepsPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::footsteps::FootstepsPlugin"; }
    void build(engine::App& app) override;
};

}  // namespace footsteps
