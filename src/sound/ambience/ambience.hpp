// Ambient sound by area: one looping background sound chosen by the area the player
// stands in. The area id of the map chunk under the player leads, through the client
// tables "areatable", "soundambience" and "soundentries", to a WAV file that is fetched
// and looped. The tables are read once by a counted background thread; each new sound
// is fetched by a thread of its own; a per-frame system does the rest. There are no
// fades: a new sound replaces the old one at once, and an area without one is silent.
// Windowed game only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "data/assets/assets.hpp"
#include "data/dbc/dbc.hpp"
#include "engine/app/plugin.hpp"
#include "engine/ecs/entity.hpp"
#include "base/pending.hpp"

namespace engine {
class App;
class World;
}  // namespace engine
namespace terrain {
struct Ground;
}

namespace ambience {

inline constexpr float CHECK_INTERVAL = 1.0f;  // seconds of engine time between area lookups
inline constexpr int MAX_AREA_LOOKUPS = 8;  // an area and up to seven parents
inline constexpr float AMBIENCE_VOLUME = 0.4f;  // linear

// What the three client tables say about ambience.
struct AmbienceTables {
    struct Area {
        std::uint32_t parent = 0;  // the parent area's id
        std::uint32_t ambience = 0;  // 0: none of its own, ask the parent
    };
    std::unordered_map<std::uint32_t, Area> areas;  // by area id
    std::unordered_map<std::uint32_t, std::uint32_t> ambiences;  // ambience id to sound id
    std::unordered_map<std::uint32_t, std::string> sound_paths;  // sound id to the game-file path
};

// A fetched sound, already repaired, for the path it was fetched for.
struct FetchedSound {
    std::string path;
    assets::Bytes bytes;
};

// Resource: the ambience's state.
struct Ambience {
    std::optional<std::string> current_sound;  // the path chosen for the current area
    std::optional<std::uint32_t> current_area;  // the area last looked up with the tables present
    pending::Cell<AmbienceTables> tables;  // filled once by the tables thread
    std::optional<AmbienceTables> loaded;  // the tables, once taken from their cell
    pending::Cell<FetchedSound> fetched;  // the newest sound a sound thread fetched
    std::optional<engine::Entity> playing;  // the entity that plays the current sound
    float next_check = 0.0f;  // engine time of the next area lookup
};

// The tables from the three loaded client tables. Rows too short for the cells they
// need are skipped; a later row with the same key replaces an earlier one.
AmbienceTables build_ambience_tables(const dbc::Dbc& areatable, const dbc::Dbc& soundambience,
                                     const dbc::Dbc& soundentries);

// Loads the three client tables and builds the ambience tables; the first load error.
tl::expected<AmbienceTables, assets::Error> read_ambience_tables();

// A sound entry's file path from its folder and file name: "{folder}/{name}", or the
// name alone when the folder is empty; backslashes to slashes, lower-cased.
std::string sound_file_path(std::string_view folder, std::string_view name);

// The sound path of an area: its own ambience or, while it has none, its parent's, at
// most MAX_AREA_LOOKUPS areas up. None when the chain ends without a sound.
std::optional<std::string> resolve_sound(const AmbienceTables& tables, std::uint32_t area);

// The area id of the first loaded chunk that covers scene (x, z), or none.
std::optional<std::uint32_t> area_at(const terrain::Ground& ground, float x, float z);

// Rewrites the byte rate and block align of a canonical PCM WAV header from its channel
// count, sample rate and bits per sample; leaves any other file as it is.
void fix_wav_header(assets::Bytes& bytes);

// Thread body: reads the tables and stores them, or prints why it can't.
void ambience_tables_thread(pending::Cell<AmbienceTables> tables);
// Thread body: fetches one sound, repairs its header and stores it, or prints why not.
void ambience_sounds_thread(std::string path, pending::Cell<FetchedSound> fetched);

// Start-up system: starts the counted tables thread.
void load_tables(engine::World& world);
// Update system: plays a fetched sound that is still wanted, and once a second looks up
// the area under the player and starts fetching its sound when that changed.
void update(engine::World& world);

class AmbiencePlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::ambience::AmbiencePlugin"; }
    void build(engine::App& app) override;
};

}  // namespace ambience
