// "character.json": the saved appearance, read once at start and written after every pick.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "player/character/character.hpp"
#include "shell/files.hpp"
#include "shell/paths.hpp"

namespace character {
namespace {

constexpr const char* FILE_NAME = "character.json";
// Appended to the full file name, giving "character.json.tmp" in the same folder.
constexpr const char* TEMP_SUFFIX = ".tmp";

using Json = nlohmann::json;

// The JSON library stores non-negative integers as unsigned and negative ones as signed, so each
// kind has its own range check. 2147483648 is out of range, while 1.0 is a float and fails as a
// wrong type.
tl::expected<std::int32_t, std::string> option_value(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            std::uint64_t v = value.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return static_cast<std::int32_t>(v);
            }
        } else {
            std::int64_t v = value.get<std::int64_t>();
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(v);
            }
        }
        return tl::unexpected(fmt::format("option {} out of range", value.dump()));
    }
    return tl::unexpected(fmt::format("invalid type: {}, expected i32", value.type_name()));
}

// Shared by the object and the array form of the record. Types are checked before each get, which
// would otherwise throw. Whether the race key is a known one is left to load_character_from.
tl::expected<Saved, std::string> saved_from(const Json& race, const Json& female, const Json& options) {
    if (!race.is_string()) {
        return tl::unexpected(fmt::format("race: invalid type: {}, expected a string", race.type_name()));
    }
    if (!female.is_boolean()) {
        return tl::unexpected(
            fmt::format("female: invalid type: {}, expected a boolean", female.type_name()));
    }
    if (!options.is_array() || options.size() != OPTION_COUNT) {
        return tl::unexpected(std::string("options: expected an array of 5 integers"));
    }
    Saved saved;
    saved.race = race.get<std::string>();
    saved.female = female.get<bool>();
    for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
        auto v = option_value(options[i]);
        if (!v) {
            return tl::unexpected("options: " + v.error());
        }
        saved.options[i] = *v;
    }
    return saved;
}

// Writes all of `text` to a new file at `path` and flushes it to the disk.
tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path, const std::string& text) {
    // O_TRUNC lets a temporary file left by an interrupted save be reused instead of blocking the
    // next one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    std::size_t written = 0;
    // write may take only part of the data: after 60 of 100 bytes the next round starts at byte
    // 60.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A signal arrived before anything was written; the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The text is taken before close, which could overwrite errno.
            std::string cause = std::strerror(errno);
            ::close(fd);
            return tl::unexpected(fmt::format("{}: {}", path.string(), cause));
        }
        written += static_cast<std::size_t>(n);
    }
    // The flush has to come before the caller's rename; otherwise a power loss could leave the new
    // name pointing at data that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> character_file_path() {
    std::optional<std::filesystem::path> dir = paths::executable_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / FILE_NAME;
}

std::optional<Character> load_character() {
    std::optional<std::filesystem::path> path = character_file_path();
    if (!path) {
        return std::nullopt;
    }
    return load_character_from(*path);
}

std::optional<Character> load_character_from(const std::filesystem::path& path) {
    // The result has two levels: an outer error for a file that can't be read, and an empty inner
    // value for no file at all. Only the first is reported.
    auto bytes = files::read_state_file(path);
    if (!bytes) {
        std::fprintf(stderr, "[character] can't read %s: %s\n", path.c_str(), bytes.error().c_str());
        return std::nullopt;
    }
    if (!*bytes) {
        return std::nullopt;  // no saved character yet
    }
    tl::expected<Saved, std::string> saved = read_character_file(**bytes);
    if (!saved) {
        return std::nullopt;
    }
    // The key must match exactly. The whole Race is taken from RACES, so the id and display name
    // never depend on the file; an unknown key counts as no saved character. The options stay raw,
    // since they are wrapped when the appearance is assembled.
    for (const Race& race : RACES) {
        if (race.key == saved->race) {
            return Character{race, saved->options, saved->female};
        }
    }
    return std::nullopt;
}

tl::expected<Saved, std::string> read_character_file(std::span<const std::uint8_t> bytes) {
    // The JSON reader keeps the last of repeated keys; a repeated key is an error
    // here, so the top-level keys are counted while parsing.
    std::multiset<std::string> keys;
    auto count_keys = [&keys](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is a key of the outermost object, so keys nested inside an unknown field's value
        // don't count as repeats.
        if (event == Json::parse_event_t::key && depth == 1) {
            keys.insert(parsed.get<std::string>());
        }
        // Returning true keeps the value in the parsed document; false would discard it.
        return true;
    };
    Json doc;
    try {
        // The whole input must be a single JSON value, so empty input and trailing text throw
        // here.
        doc = Json::parse(bytes.begin(), bytes.end(), count_keys);
    } catch (const Json::exception& error) {
        return tl::unexpected(std::string(error.what()));
    }
    // The array form is positional: race, female, options. It has no keys, so the count below
    // doesn't apply.
    if (doc.is_array()) {
        if (doc.size() != 3) {
            return tl::unexpected(fmt::format("invalid length {}, expected 3 values", doc.size()));
        }
        return saved_from(doc[0], doc[1], doc[2]);
    }
    if (!doc.is_object()) {
        return tl::unexpected(fmt::format("invalid type: {}, expected a character", doc.type_name()));
    }
    // Unknown keys are never looked at. After this loop each of the three is known to be present
    // exactly once, so the at() calls below find them.
    for (const char* key : {"race", "female", "options"}) {
        std::size_t n = keys.count(key);
        if (n == 0) {
            return tl::unexpected(fmt::format("missing field `{}`", key));
        }
        if (n > 1) {
            return tl::unexpected(fmt::format("duplicate field `{}`", key));
        }
    }
    return saved_from(doc.at("race"), doc.at("female"), doc.at("options"));
}

std::string character_file_text(const Saved& saved) {
    // ordered_json keeps the insertion order; the plain json type would sort the keys and put
    // female first.
    nlohmann::ordered_json doc;
    doc["race"] = saved.race;
    doc["female"] = saved.female;
    doc["options"] = saved.options;
    return doc.dump(2);
}

tl::expected<void, std::string> write_character_file(const std::filesystem::path& path,
                                                     const Character& character) {
    Saved saved{std::string(character.race.key), character.female, character.options};
    std::string text;
    // dump throws when a string is not valid UTF-8; the exception becomes an ordinary error for
    // the caller.
    try {
        text = character_file_text(saved);
    } catch (const nlohmann::json::exception& error) {
        return tl::unexpected(std::string(error.what()));
    }
    // Renaming a complete file over the old one is atomic: a crash leaves either the
    // old character or the new one, never a truncated file.
    std::filesystem::path temp = path;
    // += extends the file name, where /= would name a file inside it. Staying in the same folder
    // keeps both names on one file system, which rename needs.
    temp += TEMP_SUFFIX;
    if (auto written = write_whole_file(temp, text); !written) {
        // A failed cleanup is ignored so that the write error, the one that matters, is returned.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return written;
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return tl::unexpected(fmt::format("{}: {}", path.string(), error.message()));
    }
    return {};
}

// Failing to save never stops the game: the cause is printed and the choice lasts for this run. An
// unknown executable folder takes the same route as a failed write.
void save_character(const Character& character) {
    std::optional<std::filesystem::path> path = character_file_path();
    tl::expected<void, std::string> result =
        path ? write_character_file(*path, character) : tl::unexpected(std::string("no executable path"));
    if (!result) {
        std::fprintf(stderr, "[character] can't save: %s\n", result.error().c_str());
    }
}

}  // namespace character
