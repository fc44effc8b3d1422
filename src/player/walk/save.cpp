// The saved position: "position.json" beside the executable.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "player/orbit/orbit.hpp"
#include "player/walk/walk.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace walk {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the player's x, z and facing into a small JSON text and back, and decides when to write
// it. At startup SavePlugin::build reads the file into a Player, and face_camera_once then turns
// the camera to match. While the game runs, save_position compares positions at intervals and
// hands changed ones to write_position; save_position_at_end writes a last time if the file is
// behind. Both go through the PositionFile resource, which holds the path, the last position
// written and the last error reported.
constexpr const char* POSITION_FILE = "position.json";
constexpr float PI = 3.1415927f;

// A finite 32-bit number from a JSON number (integers too).
std::optional<float> to_f32(const json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    auto number = static_cast<float>(value.get<double>());
    // The test comes after narrowing to float: 1e39 is finite as a double but too large for a
    // float, so it is refused.
    return std::isfinite(number) ? std::optional<float>(number) : std::nullopt;
}

// The shortest digits that read back to `value`, laid out as plain decimals with a
// point (a whole number as 12.0) over a wide range and with an exponent (1e-7,
// 1.5e20) only for very small or very large magnitudes.
void append_number(std::string& out, float value) {
    // JSON has no notation for infinity or NaN. The null written instead is refused by to_f32 when
    // the file is read back.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // The longest shortest-form float in scientific notation takes about 15 characters, so 32
    // bytes suffice and the error result needs no check.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    // Collects the digits without their point: 12.5 arrives as 1.25e+01 and gives "125" with
    // exponent 1.
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars does not accept a leading plus sign, so it has to go first; a minus sign is
    // understood.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // 10^(point - 1) <= |value| < 10^point; `zeros` trail the digits of a whole number.
    int length = static_cast<int>(digits.size());
    // The number of digits before the decimal point. For 12.5 it is 2, and zeros is 2 - 3 = -1, so
    // the point falls inside the digits. For 1200 the digits are "12", point is 4 and zeros is 2,
    // giving "1200.0". Zero itself has point 1 and becomes "0.0".
    int point = exponent + 1;
    int zeros = point - length;
    if (zeros >= 0 && point <= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(zeros), '0');
        out += ".0";
    } else if (point > 0 && point <= 13) {
        out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += std::string_view(digits).substr(static_cast<std::size_t>(point));
    } else if (point > -6 && point <= 0) {
        out += "0.";
        // For 0.05 the digit is "5" and point is -1, so one zero goes between "0." and the digit.
        // The smallest magnitude laid out this way is 0.000001; 1e-7 has point -6 and takes the
        // exponent form.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += std::string_view(digits).substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

// Kept as save_position's local state. The zero time and the empty previous position make the
// first run check at once and count as a change.
struct SaveState {
    float next_check = 0.0f;
    std::optional<Saved> previous;
};

struct FaceState {
    bool done = false;
};

}  // namespace

std::optional<fs::path> position_file_path() {
    std::optional<fs::path> dir = paths::executable_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / POSITION_FILE;
}

tl::expected<Saved, std::string> read_position_file(std::string_view bytes) {
    // The parser keeps only the last of a repeated key; count the keys of the
    // top-level object as they go by.
    int seen[3] = {0, 0, 0};
    // Depth 1 means a key of the outermost object, so an "x" inside a nested object is not
    // counted.
    auto count_keys = [&seen](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (key == "x") {
                ++seen[0];
            } else if (key == "z") {
                ++seen[1];
            } else if (key == "facing") {
                ++seen[2];
            }
        }
        // Returning true keeps the parsed element; false would drop it from the document.
        return true;
    };
    // The last argument turns exceptions off, so malformed input yields a discarded value instead
    // of a throw.
    json document = json::parse(bytes.begin(), bytes.end(), count_keys, false);
    if (document.is_discarded()) {
        return tl::unexpected(std::string("not JSON"));
    }
    std::optional<float> values[3];
    if (document.is_object()) {
        const char* keys[3] = {"x", "z", "facing"};
        for (int i = 0; i < 3; ++i) {
            // Checking the count first also ensures that the key exists before the document is
            // indexed with it. Other keys are ignored.
            if (seen[i] != 1) {
                return tl::unexpected(
                    fmt::format("key \"{}\" {}", keys[i], seen[i] == 0 ? "missing" : "repeated"));
            }
            values[i] = to_f32(document[keys[i]]);
        }
    } else if (document.is_array() && document.size() == 3) {
        // The array form has no names, so order decides: x, z, facing.
        for (int i = 0; i < 3; ++i) {
            values[i] = to_f32(document[static_cast<std::size_t>(i)]);
        }
    } else {
        return tl::unexpected(std::string("neither an object nor three numbers"));
    }
    if (!values[0] || !values[1] || !values[2]) {
        return tl::unexpected(std::string("a value is no finite number"));
    }
    return Saved{*values[0], *values[1], *values[2]};
}

std::string format_position(const Saved& saved) {
    std::string out;
    out.reserve(128);
    out += "{\"x\":";
    append_number(out, saved.x);
    out += ",\"z\":";
    append_number(out, saved.z);
    out += ",\"facing\":";
    append_number(out, saved.facing);
    out += '}';
    return out;
}

tl::expected<void, std::string> write_position_file(const fs::path& path, const Saved& saved) {
    const std::string text = format_position(saved);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (int failure = files::write_atomically(path, {bytes, text.size()}); failure != 0) {
        // A nonzero result is treated as an errno-style code and turned into readable text behind
        // the path.
        return tl::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(failure)));
    }
    return {};
}

void face_camera_once(engine::World& world) {
    FaceState& state = world.local<FaceState>();
    if (state.done) {
        return;
    }
    if (auto camera = world.single<engine::Mut<viewer::Orbit>>()) {
        const Player& player = world.resource<Player>();
        // The half turn is the same relation walk uses when steering: a facing of 0 gives a yaw of
        // PI, which puts the camera behind the player. Done is set only here, so the system keeps
        // trying until a camera exists and then leaves the yaw to the user.
        std::get<1>(*camera).write().yaw = player.facing + PI;
        state.done = true;
    }
}

// Writes `current` to the position file, if there is one. A failure that goes on (a
// folder where the file should be) is reported once, not at every attempt.
void write_position(engine::World& world, const Saved& current) {
    engine::Mut<PositionFile> file = world.resource_mut<PositionFile>();
    if (!file->path) {
        return;
    }
    auto written = write_position_file(*file->path, current);
    PositionFile& state = file.write();
    if (written) {
        // Updated only on success, so after a failure save_position_at_end still sees a difference
        // and tries again.
        state.written = current;
        // Forgetting the error after a success lets the same failure be reported again if it
        // returns later.
        state.reported.reset();
    } else if (state.reported != written.error()) {
        text::print_line(fmt::format("[walk] can't save: {}", written.error()));
        state.reported = written.error();
    }
}

void save_position(engine::World& world) {
    SaveState& state = world.local<SaveState>();
    float now = world.resource<engine::Time>().elapsed_secs();
    if (now < state.next_check) {
        return;
    }
    state.next_check = now + SAVE_INTERVAL;
    const Player& player = world.resource<Player>();
    Saved current{player.x, player.z, player.facing};
    // Compares with the last checked position, so a player standing still causes no writes.
    if (state.previous && *state.previous == current) {
        return;
    }
    // A failed write is not retried until the position changes again.
    if (world.contains_resource<PositionFile>()) {
        write_position(world, current);
    }
    state.previous = current;
}

void save_position_at_end(engine::World& world) {
    const PositionFile* file = world.get_resource<PositionFile>();
    const Player* player = world.get_resource<Player>();
    if (!file || !player) {
        return;
    }
    Saved current{player->x, player->z, player->facing};
    // Compares with what reached the file, not with the last check, which covers both movement
    // since that check and a write that failed.
    if (file->written != current) {
        write_position(world, current);
    }
}

std::optional<Saved> load_position_from(const fs::path& path) {
    auto bytes = files::read_state_file(path);
    if (!bytes) {
        text::print_line(fmt::format("[walk] can't read {}: {}", path.string(), bytes.error()));
        return std::nullopt;
    }
    if (!*bytes) {
        return std::nullopt;  // no saved position yet
    }
    auto saved = read_position_file(
        std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    // Content that read_position_file refuses gives no position, just as an absent file does, and
    // the player starts at the default place.
    return saved ? std::optional<Saved>(*saved) : std::nullopt;
}

void SavePlugin::build(engine::App& app) {
    if (file_) {
        if (std::optional<Saved> saved = load_position_from(*file_)) {
            // The height is not saved; walk sets it from the ground once that is there.
            // WalkPlugin::build inserts a default Player, so this plugin has to be built after it
            // for the restored one to remain.
            Player player;
            player.x = saved->x;
            player.z = saved->z;
            player.facing = saved->facing;
            app.insert_resource(player);
        }
    }
    app.insert_resource(PositionFile{file_});
    app.add_systems(engine::Update, {&face_camera_once, &save_position});
}

}  // namespace walk
