// The ambience tables, the sound paths, the WAV header repair and the loader threads.
#include "sound/ambience/ambience.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "base/loads.hpp"
#include "base/panic.hpp"
#include "base/text.hpp"

namespace ambience {
namespace {

// The cells each table's rows need.
constexpr std::size_t AREA_CELLS = 8;  // id, .., parent (2), .., ambience (7)
constexpr std::size_t AMBIENCE_CELLS = 2;  // id, sound id
constexpr std::size_t ENTRY_CELLS = 4;  // id, .., first file name (3)
// One more than the highest column read, as for the area rows; a column added further right needs
// a larger minimum, or short rows would be read past their end.
constexpr std::size_t ENTRY_FILE_CELLS = 24;  // .. folder (23), when the entry has a file
constexpr std::size_t COL_AREA_PARENT = 2;
constexpr std::size_t COL_AREA_AMBIENCE = 7;
constexpr std::size_t COL_ENTRY_FILE = 3;
constexpr std::size_t COL_ENTRY_FOLDER = 23;

// WAV header fields (little-endian offsets of the canonical 44-byte header).
constexpr std::size_t WAV_MIN_SIZE = 36;
constexpr std::size_t WAV_FORMAT = 20;
constexpr std::size_t WAV_CHANNELS = 22;
constexpr std::size_t WAV_RATE = 24;
constexpr std::size_t WAV_BYTE_RATE = 28;
constexpr std::size_t WAV_BLOCK_ALIGN = 32;
constexpr std::size_t WAV_BITS = 34;
constexpr std::uint16_t WAV_PCM = 1;

// Reads from the highest byte down, shifting each time: 44 AC 00 00 (hex) gives 0xAC44, which is
// 44,100. There is no bounds check, so the caller must know that `at + size` lies within the data.
std::uint32_t get_le(const assets::Bytes& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

void put_le(assets::Bytes& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

bool has_tag(const assets::Bytes& b, std::size_t at, std::string_view tag) {
    // The size test comes first, so data too short for the tag gives false and is not read past
    // its end.
    return b.size() >= at + tag.size() &&
           std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

AmbienceTables build_ambience_tables(const dbc::Dbc& areatable, const dbc::Dbc& soundambience,
                                     const dbc::Dbc& soundentries) {
    AmbienceTables tables;
    for (const auto& row : areatable.rows) {
        if (row.size() >= AREA_CELLS) {
            // Assigning by id means that a later row with the same id replaces the earlier one.
            tables.areas[row[0]] = {row[COL_AREA_PARENT], row[COL_AREA_AMBIENCE]};
        }
    }
    for (const auto& row : soundambience.rows) {
        if (row.size() >= AMBIENCE_CELLS) {
            tables.ambiences[row[0]] = row[1];
        }
    }
    for (const auto& row : soundentries.rows) {
        // The order matters: the first test makes the file cell readable, and the last makes the
        // folder cell readable. Entries left out here have no path, so `resolve_sound` finds
        // nothing for them.
        if (row.size() < ENTRY_CELLS || row[COL_ENTRY_FILE] == 0 || row.size() < ENTRY_FILE_CELLS) {
            continue;
        }
        tables.sound_paths[row[0]] = sound_file_path(dbc::string_at(soundentries, row[COL_ENTRY_FOLDER]),
                                                     dbc::string_at(soundentries, row[COL_ENTRY_FILE]));
    }
    return tables;
}

// Stops at the first table that can't be loaded and returns its error, so a caller gets all three
// tables or none.
tl::expected<AmbienceTables, assets::Error> read_ambience_tables() {
    auto areas = dbc::load_dbc("areatable");
    if (!areas) {
        return tl::unexpected(areas.error());
    }
    auto ambiences = dbc::load_dbc("soundambience");
    if (!ambiences) {
        return tl::unexpected(ambiences.error());
    }
    auto entries = dbc::load_dbc("soundentries");
    if (!entries) {
        return tl::unexpected(entries.error());
    }
    return build_ambience_tables(*areas, *ambiences, *entries);
}

std::string sound_file_path(std::string_view folder, std::string_view name) {
    // An entry without a folder names a file at the data root; "/name" would be refused
    // by the fetcher as not a relative path, and the sound would never play.
    std::string joined = folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
    return assets::normalize_asset_path(joined);
}

// Climbs from the area to its parents until one names an ambience, then follows ambience to sound
// to path. If area 12 has no ambience and parent 5, and area 5 has ambience 9, the result is the
// path of the sound listed for 9. The lookup limit also ends a chain of parents that loops.
std::optional<std::string> resolve_sound(const AmbienceTables& tables, std::uint32_t area) {
    std::uint32_t id = area;
    for (int lookup = 0; lookup < MAX_AREA_LOOKUPS; ++lookup) {
        auto found = tables.areas.find(id);
        if (found == tables.areas.end()) {
            return std::nullopt;
        }
        if (found->second.ambience != 0) {
            // Once an area names an ambience the climb is over: a missing link from here on gives
            // no sound, not the parent's.
            auto sound = tables.ambiences.find(found->second.ambience);
            if (sound == tables.ambiences.end()) {
                return std::nullopt;
            }
            auto path = tables.sound_paths.find(sound->second);
            if (path == tables.sound_paths.end()) {
                return std::nullopt;
            }
            return path->second;
        }
        id = found->second.parent;
    }
    return std::nullopt;
}

// Recomputes the two header fields that follow from the others, block alignment and byte rate, and
// leaves the samples alone. Data that isn't PCM in the expected layout stays as it is.
void fix_wav_header(assets::Bytes& bytes) {
    // The minimum size covers the last field read, two bytes at offset 34, so the unchecked reads
    // below stay inside. Requiring "fmt " straight after "WAVE" is what makes the fixed offsets
    // valid.
    if (bytes.size() < WAV_MIN_SIZE || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WAVEfmt ") ||
        get_le(bytes, WAV_FORMAT, 2) != WAV_PCM) {
        return;
    }
    std::uint32_t channels = get_le(bytes, WAV_CHANNELS, 2);
    std::uint32_t rate = get_le(bytes, WAV_RATE, 4);
    std::uint32_t bits = get_le(bytes, WAV_BITS, 2);
    // Stereo at 16 bits gives 32 / 8 = 4 bytes per frame, and at 44,100 Hz a byte rate of 176,400.
    // The product is cut to 16 bits before the division, and the byte rate is computed in 64 bits
    // and then cut to 32.
    auto block_align = static_cast<std::uint16_t>(static_cast<std::uint16_t>(channels * bits) / 8);
    auto byte_rate = static_cast<std::uint32_t>(std::uint64_t{block_align} * rate);
    put_le(bytes, WAV_BYTE_RATE, byte_rate, 4);
    put_le(bytes, WAV_BLOCK_ALIGN, block_align, 2);
}

void ambience_tables_thread(pending::Cell<AmbienceTables> tables) {
    auto read = read_ambience_tables();
    if (!read) {
        text::print_line(fmt::format("[ambience] can't read tables: {}", read.error()));
        // The cell is left unfilled after a failure, so whoever polls it must cope with tables
        // that never come.
        return;
    }
    tables.put(std::move(*read));
}

void ambience_sounds_thread(std::string path, pending::Cell<FetchedSound> fetched) {
    auto bytes = assets::fetch_asset(path);
    if (!bytes) {
        text::print_line(fmt::format("[ambience] {}: {}", path, bytes.error()));
        return;
    }
    // Repaired before it is handed over, so the receiving side never sees the header as fetched.
    fix_wav_header(*bytes);
    fetched.put(FetchedSound{std::move(path), std::move(*bytes)});
}

void load_tables(engine::World& world) {
    // The thread captures its own copy of the cell and doesn't touch the world, which the main
    // loop goes on using.
    loading::spawn_counted([tables = world.resource<Ambience>().tables](loading::LoadGuard guard) {
        ambience_tables_thread(tables);
        (void)guard;  // counts the load as done when the work ends
    });
}

void AmbiencePlugin::build(engine::App& app) {
    // The resource has to be there before start-up runs, because `load_tables` takes the cell from
    // it.
    app.insert_resource(Ambience{});
    app.add_systems(engine::Startup, &load_tables);
    app.add_systems(engine::Update, &update);
}

}  // namespace ambience
