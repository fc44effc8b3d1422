/*
 * Entities with an AudioPlayer get a voice in the mixer, and a voice is dropped once its entity no
 * longer wants it. start_playback decodes the source if needed, starts the voice, notes it in the
 * playing map and attaches an AudioSink with the same voice id. update_playback walks that map to
 * stop orphaned voices and mark finished ones. The two are chained, so a voice started in a frame
 * is already checked in that frame.
 */
#include "engine/audio/audio.hpp"

#include <fmt/format.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"

#include "core/print_line.hpp"

namespace engine::audio {

const PlaybackSettings PlaybackSettings::LOOP{PlaybackMode::Loop, 1.0f};
const PlaybackSettings PlaybackSettings::DESPAWN{PlaybackMode::Despawn, 1.0f};

namespace {

// The decoded sound of a source, decoding it on first use. A file that cannot be
// decoded is reported once and then plays as silence.
std::shared_ptr<const Sound> sound_of(AudioOutput& output, AssetId<AudioSource> id,
                                      const AudioSource& source) {
    if (auto it = output.decoded.find(id.index); it != output.decoded.end()) {
        return it->second;
    }
    std::shared_ptr<const Sound> sound;
    if (source.bytes) {
        auto decoded = decode_wav(*source.bytes, output.rate);
        if (decoded) {
            sound = std::make_shared<const Sound>(std::move(*decoded));
        } else {
            print_line(fmt::format("[audio] can't play sound: {}", decoded.error()));
        }
    }
    if (!sound) {
        sound = std::make_shared<const Sound>();
    }
    output.decoded.emplace(id.index, sound);
    return sound;
}

}  // namespace

namespace audio {

void start_playback(World& world) {
    Mut<AudioOutput> output_mut = world.get_resource_mut<AudioOutput>();
    const Assets<AudioSource>* sources = world.get_resource<Assets<AudioSource>>();
    if (!output_mut || !sources) {
        return;
    }
    AudioOutput& output = output_mut.bypass_change_detection();
    // A freed source is never played again (ids are not reused); voices still
    // playing it hold their own reference to the samples.
    std::erase_if(output.decoded,
                  [&](const auto& entry) { return !sources->contains(AssetId<AudioSource>{entry.first}); });
    std::vector<std::pair<Entity, AudioSink>> started;
    // An entity that has a sink is skipped, even when its sound has ended, because update_playback
    // leaves the finished sink in place. That is what keeps a sound from starting again each
    // frame.
    for (auto [e, player, settings] : world.query<AudioPlayer, Opt<PlaybackSettings>>(Without<AudioSink>{})) {
        const AudioSource* source = sources->get(player.source);
        if (!source) {
            continue;  // not there yet
        }
        PlaybackSettings s = settings ? *settings : PlaybackSettings{};
        std::shared_ptr<const Sound> sound = sound_of(output, player.source.id(), *source);
        VoiceId voice = output.mixer->play(sound, s.mode == PlaybackMode::Loop, s.volume);
        output.playing[e] = voice;
        started.emplace_back(e, AudioSink{voice, false});
    }
    // Inserted only after the query loop, since adding sinks during it would alter the storage its
    // filter reads.
    for (auto& [e, sink] : started) {
        world.insert(e, sink);
    }
}

void update_playback(World& world) {
    Mut<AudioOutput> output_mut = world.get_resource_mut<AudioOutput>();
    if (!output_mut) {
        return;
    }
    AudioOutput& output = output_mut.bypass_change_detection();
    Commands cmd = world.commands();
    for (auto it = output.playing.begin(); it != output.playing.end();) {
        auto [e, voice] = *it;
        const AudioSink* sink = world.get<AudioSink>(e);
        // A sink with another voice id means the entity has moved on to a different voice, so the
        // one in the map is stopped. The null test must come before sink is dereferenced.
        if (!world.is_alive(e) || !sink || sink->voice != voice || !world.has<AudioPlayer>(e)) {
            output.mixer->stop(voice);
            it = output.playing.erase(it);
            continue;
        }
        if (output.mixer->finished(voice)) {
            world.get_mut<AudioSink>(e).write().finished = true;
            const PlaybackSettings* settings = world.get<PlaybackSettings>(e);
            if (settings && settings->mode == PlaybackMode::Despawn) {
                // Queued rather than done here, so the entity outlives this loop; the map entry
                // goes right away.
                cmd.entity(e).despawn();
            }
            it = output.playing.erase(it);
            continue;
        }
        ++it;
    }
}

}  // namespace audio

void AudioPlugin::build(App& app) {
    AudioOutput output;
    output.mixer = std::make_shared<Mixer>();
    if (open_device) {
        output.device = std::make_shared<AudioDevice>(output.mixer);
        // SDL may open the device at another rate than asked, and sounds must be decoded to the
        // rate it really plays.
        output.rate = output.device->rate();
    }
    app.insert_resource(std::move(output));
    app.init_asset<AudioSource>();
    app.add_systems(PostUpdate, chain({&audio::start_playback, &audio::update_playback}));
}

}  // namespace engine::audio
