// The walk: moves the player's character over the ground and out of world-object
// walls with the keyboard and the right mouse button, turns the orbit camera with
// it, plays its run or walk-backwards animation, keeps the camera's target on it,
// and keeps its position and facing in "position.json" beside the executable.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>
#include <tl/expected.hpp>

#include "engine/app/plugin.hpp"
#include "player/state/state.hpp"

namespace engine {
class App;
class World;
}  // namespace engine
namespace terrain {
struct Ground;
}
namespace collision {
struct Colliders;
}

namespace walk {

// Animation ids of the movement.
inline constexpr std::uint16_t RUN_ANIM = 5;
inline constexpr std::uint16_t WALK_BACKWARDS_ANIM = 13;

inline constexpr float RUN_SPEED = 7.0f;  // yards per second, forward or sideways
inline constexpr float BACKWARD_SPEED = 4.5f;  // yards per second, whenever moving backward
inline constexpr float TURN_RATE = 3.1415927f;  // radians per second: half a turn
inline constexpr float MAX_CLIMB = 1.2f;  // rise per unit of horizontal distance
inline constexpr float MIN_STEP = 1e-6f;  // shorter steps are not taken
inline constexpr float WALL_RADIUS = 0.4f;  // how near a wall the character may come
inline constexpr float TARGET_HEIGHT = 0.8f;  // the camera's target, in model heights above the feet
inline constexpr float SAVE_INTERVAL = 2.0f;  // seconds between checks of the saved position

// The saved part of the player.
struct Saved {
    float x = 0.0f;
    float z = 0.0f;
    float facing = 0.0f;
    friend bool operator==(const Saved&, const Saved&) = default;
};

// "position.json" beside the running executable, or none when that folder is unknown.
std::optional<std::filesystem::path> position_file_path();

// Resource: the file the position is read from and saved to (none saves nothing), with
// what was last written to it. SavePlugin inserts it.
struct PositionFile {
    explicit PositionFile(std::optional<std::filesystem::path> file = std::nullopt) : path(std::move(file)) {}

    std::optional<std::filesystem::path> path;
    std::optional<Saved> written;  // the last position written successfully
    std::optional<std::string> reported;  // the failure last printed, while it goes on
};

// The saved position in the file at `path`, or none when there is no usable file. A file
// that is there but can't be read (a folder, a device, unreadable, larger than a state
// file can be) is reported with one "[walk] can't read ..." line; a damaged record says
// nothing.
std::optional<Saved> load_position_from(const std::filesystem::path& path);

// The saved position in a file's bytes: an object with the numbers "x", "z" and
// "facing" (other keys skipped, any order) or an array of exactly those three. A
// missing, repeated or non-numeric key, a value that is no finite 32-bit number,
// trailing content or malformed JSON makes the whole file unusable.
tl::expected<Saved, std::string> read_position_file(std::string_view bytes);

// The compact form written to the file, e.g. {"x":12.5,"z":-3.25,"facing":1.5707964}:
// each number the shortest that reads back the same (a whole one as 12.0), null
// for one that is not finite.
std::string format_position(const Saved& saved);

// Writes the file through a temporary file renamed over it, so an interrupted write
// never leaves a damaged position behind.
tl::expected<void, std::string> write_position_file(const std::filesystem::path& path, const Saved& saved);

// The first of the candidate steps (offsets from `from`) that the ground's slope and
// the walls allow, as the new position with its ground height; none when no step is.
// Without ground under a candidate the height stays and the slope is not limited.
std::optional<glm::vec3> try_step_candidates(const std::array<glm::vec3, 3>& candidates, glm::vec3 from,
                                             const terrain::Ground* ground,
                                             const collision::Colliders& colliders);

// Update system (while the free camera is off): moves and turns the player, its
// model and the camera from the held keys and the right mouse button. A step longer
// than WALL_RADIUS is taken in sub-steps no longer than that, so no frame, however
// long, carries the player through a wall.
void walk(engine::World& world);
// Update system: once a single orbit camera exists, turns it behind the character.
void face_camera_once(engine::World& world);
// Update system: every SAVE_INTERVAL seconds writes the `PositionFile` when the position
// or facing differs from the previous check (the first check always writes). A failed
// write is reported with one "[walk] can't save: ..." line, not repeated while the same
// failure goes on.
void save_position(engine::World& world);
// Once the game's loop has ended: writes the `PositionFile` when the player's position or
// facing differs from what was last written, so the steps since the last check are kept.
// A failure is reported as the checks report theirs. Without the file, does nothing.
void save_position_at_end(engine::World& world);

// The player and its movement; in both the windowed and the headless game.
class WalkPlugin : public engine::Plugin {
public:
    std::string name() const override { return "velmora_game::walk::WalkPlugin"; }
    void build(engine::App& app) override;
};

// The saved position: read at once when added, written while the game runs;
// in the windowed game only, right after WalkPlugin.
class SavePlugin : public engine::Plugin {
public:
    // Keeps the position in "position.json" beside the executable.
    SavePlugin() : file_(position_file_path()) {}
    // Keeps it in `file` instead (tests); none reads and writes nothing.
    explicit SavePlugin(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

    std::string name() const override { return "velmora_game::walk::SavePlugin"; }
    void build(engine::App& app) override;

private:
    std::optional<std::filesystem::path> file_;
};

}  // namespace walk
