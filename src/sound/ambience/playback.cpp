// The per-frame part of the ambience: the area under the player and the looping sound.
#include "engine/app/app.hpp"
#include "engine/assets/assets.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/time.hpp"
#include "engine/ecs/commands.hpp"
#include "player/state/state.hpp"
#include "base/loads.hpp"
#include "base/panic.hpp"
#include "sound/ambience/ambience.hpp"
#include "world/ground/ground.hpp"
#include "world/scene/scene.hpp"

namespace ambience {
namespace {

constexpr float CHUNK_CELLS = 8.0f;
constexpr float EDGE_SLACK = 0.001f;  // in cells: a point on a shared edge belongs to both chunks

// Plays a fetched sound that is still the current one, in place of the playing one.
void install_fetched(engine::World& world, Ambience& ambience) {
    std::optional<FetchedSound> fetched = ambience.fetched.take();
    if (!fetched || ambience.current_sound != fetched->path) {
        return;  // nothing arrived, or it was fetched for an area the player has left
    }
    engine::Commands cmd = world.commands();
    auto source = world.resource_mut<engine::Assets<engine::audio::AudioSource>>().write().add(
        engine::audio::AudioSource{std::move(fetched->bytes)});
    if (ambience.playing) {
        cmd.entity(*ambience.playing).despawn();
    }
    ambience.playing = cmd.spawn(engine::audio::AudioPlayer{source},
                                 engine::audio::PlaybackSettings::LOOP.with_volume(AMBIENCE_VOLUME))
                           .id();
}

// Starts fetching the area's sound, or silences the ambience when the area has none.
void change_sound(engine::World& world, Ambience& ambience, std::optional<std::string> sound) {
    ambience.current_sound = sound;
    if (sound) {
        panic::spawn_thread([path = std::move(*sound), fetched = ambience.fetched]() mutable {
            ambience_sounds_thread(std::move(path), fetched);
        });
        return;  // the old sound plays until the new one has arrived
    }
    if (ambience.playing) {
        world.commands().entity(*ambience.playing).despawn();
        ambience.playing.reset();
    }
}

}  // namespace

std::optional<std::uint32_t> area_at(const terrain::Ground& ground, float x, float z) {
    for (const terrain::GroundChunk& chunk : ground.chunks) {
        float row = (chunk.origin_z - z) / scene::CELL;
        float column = (chunk.origin_x - x) / scene::CELL;
        bool inside = row >= -EDGE_SLACK && row <= CHUNK_CELLS + EDGE_SLACK && column >= -EDGE_SLACK &&
                      column <= CHUNK_CELLS + EDGE_SLACK;
        if (inside) {
            return chunk.area_id;
        }
    }
    return std::nullopt;
}

void update(engine::World& world) {
    engine::Mut<Ambience> ambience_mut = world.resource_mut<Ambience>();
    Ambience& ambience = ambience_mut.bypass_change_detection();
    install_fetched(world, ambience);

    float now = world.resource<engine::Time>().elapsed_secs();
    if (ambience.next_check > now) {
        return;
    }
    ambience.next_check = now + CHECK_INTERVAL;

    const terrain::Ground* ground = world.get_resource<terrain::Ground>();
    if (ground == nullptr) {
        return;
    }
    const walk::Player& player = world.resource<walk::Player>();
    std::optional<std::uint32_t> area = area_at(*ground, player.x, player.z);
    if (!area || ambience.current_area == area) {
        return;
    }
    if (!ambience.loaded) {
        ambience.loaded = ambience.tables.take();
        if (!ambience.loaded) {
            return;  // not recorded: the lookup is made again each second until the tables arrive
        }
    }
    std::optional<std::string> sound = resolve_sound(*ambience.loaded, *area);
    ambience.current_area = area;
    if (sound != ambience.current_sound) {
        change_sound(world, ambience, std::move(sound));
    }
}

}  // namespace ambience
