/*
 * A start-up thread fetches WAV files into a cell, and the per-frame system takes them out, keeps
 * them as playable sounds and plays one each time a countdown runs out. The thread works on that
 * cell alone, so the sound list, the counter and the timer change only in the per-frame system.
 * Steps can be heard as soon as the first file has arrived; later files join the cycle.
 */
#include "sound/footsteps/footsteps.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/ecs/commands.hpp"
#include "player/freecam/freecam.hpp"
#include "player/walk/walk.hpp"
#include "base/loads.hpp"
#include "base/text.hpp"

namespace footsteps {

// With five sounds, steps 0 to 4 give 0, 3, 1, 4, 2, and steps 5 to 9, where n / count is 1, give
// 1, 4, 2, 0, 3. The count must not be zero, because it divides.
std::size_t step_index(std::uint64_t n, std::size_t count) {
    return static_cast<std::size_t>((3 * n + n / count) % count);
}

float step_interval(std::uint16_t move_anim) {
    return move_anim == walk::WALK_BACKWARDS_ANIM ? BACKWARD_STEP : RUN_STEP;
}

void footstep_sounds_thread(pending::Cell<assets::Bytes> loaded) {
    for (std::string_view path : SOUND_PATHS) {
        auto bytes = assets::fetch_asset(path);
        if (!bytes) {
            text::print_line(fmt::format("[footsteps] {}: {}", path, bytes.error()));
            continue;
        }
        loaded.push(std::move(*bytes));
    }
}

void load(engine::World& world) {
    loading::spawn_counted([loaded = world.resource<Steps>().loaded](loading::LoadGuard guard) {
        footstep_sounds_thread(loaded);
        (void)guard;  // counts the load as done when the work ends
    });
}

void step(engine::World& world) {
    engine::Mut<Steps> steps_mut = world.resource_mut<Steps>();
    Steps& steps = steps_mut.bypass_change_detection();
    std::vector<assets::Bytes> arrived = steps.loaded.take_all();
    if (!arrived.empty()) {
        auto audio = world.resource_mut<engine::Assets<engine::audio::AudioSource>>();
        for (assets::Bytes& bytes : arrived) {
            steps.sounds.push_back(audio.write().add(engine::audio::AudioSource{std::move(bytes)}));
        }
    }

    const walk::Player& player = world.resource<walk::Player>();
    if (!player.move_anim) {
        steps.timer = 0.0f;  // the first frame of the next movement steps at once
        return;
    }
    steps.timer -= world.resource<engine::Time>().delta_secs();
    if (steps.timer > 0.0f) {
        return;
    }
    // Restarted before the check for sounds, so the rhythm runs on silently until one has arrived,
    // while step_count stays where it is.
    steps.timer = step_interval(*player.move_anim);
    if (steps.sounds.empty()) {
        return;
    }
    auto sound = steps.sounds[step_index(steps.step_count, steps.sounds.size())];
    steps.step_count++;
    world.commands().spawn(engine::audio::AudioPlayer{sound},
                           engine::audio::PlaybackSettings::DESPAWN.with_volume(STEP_VOLUME));
}

void FootstepsPlugin::build(engine::App& app) {
    app.insert_resource(Steps{});
    app.add_systems(engine::Startup, &load);
    // While the free camera is on, the countdown stands still and fetched files wait in the cell.
    app.add_systems(engine::Update, engine::system(&step).run_if(&freecam::off));
}

}  // namespace footsteps
