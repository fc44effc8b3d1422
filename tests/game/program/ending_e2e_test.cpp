// The game ends cleanly while its tiles are still downloading: closing the window (or
// the headless mode's own end) while every tile thread waits on a slow file server
// gives the usual exit status, every time, with no crash and no sanitizer report. And
// however it ends, the steps walked just before closing are saved.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "player/walk/walk.hpp"
#include "support/game_program.hpp"
#include "support/loopback_server.hpp"
#include "support/shell.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::Reply;

// The zone's nine tiles, each far slower than a run lasts: half trickle in 1 KiB
// pieces, half stall after their first kilobyte. Every other file is missing.
std::map<std::string, Reply> slow_tiles() {
    std::map<std::string, Reply> replies;
    int k = 0;
    for (int x = 29; x <= 31; ++x) {
        for (int y = 11; y <= 13; ++y) {
            Reply reply{200, test_support::Bytes(4 << 20, 0)};
            if (k++ % 2 == 0) {
                reply.piece = 1024;
                reply.pause = 50ms;
            } else {
                reply.stall_after = 1024;
            }
            replies[fmt::format("/files/world/maps/kalimdor/kalimdor_{}_{}.adt", x, y)] = reply;
        }
    }
    return replies;
}

// Waits until the server has been asked for all nine tiles since it had `before`
// requests; false after 60 s.
bool all_tiles_requested(const LoopbackServer& server, std::size_t before) {
    for (int i = 0; i < 600; ++i) {
        auto targets = server.targets();
        std::size_t tiles = 0;
        for (std::size_t t = before; t < targets.size(); ++t) {
            tiles += targets[t].ends_with(".adt") ? 1 : 0;
        }
        if (tiles >= 9) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a crash, a sanitizer or an escaped exception leaves on standard error.
void expect_no_fault(const std::string& err, int run) {
    for (const char* fault : {"Sanitizer", "runtime error:", "panicked at", "terminate called"}) {
        EXPECT_EQ(err.find(fault), std::string::npos) << "run " << run << ":\n" << err.substr(0, 4000);
    }
}

TEST(EndingWhileLoading, ClosingTheWindowWhileTilesDownloadEndsCleanlyEveryTime) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run";
    }
    LoopbackServer server(slow_tiles(), 600s);
    const fs::path& exe = test_support::game_program();
    const fs::path close = test_support::run_folder() / "close_now";
    const fs::path err_file = test_support::run_folder() / "game_err.txt";
    for (int run = 0; run < 5; ++run) {
        fs::remove_all(exe.parent_path() / "cache");
        fs::remove(close);
        const std::size_t before = server.targets().size();
        // System libraries (D-Bus, X, GL) keep allocations until exit; a sanitizer build
        // would call them leaks of ours. The shell closes the window (SIGTERM reaches SDL
        // as a quit request) once the close file appears, then prints the game's status.
        std::string command = "ASAN_OPTIONS=detect_leaks=0 VELMORA_NO_UPDATE=1 VELMORA_ASSETS='" + server.base() +
                              "' xvfb-run -a -s '-screen 0 1280x720x24' sh -c '\"" + exe.string() + "\" 2>\"" +
                              err_file.string() + "\" & pid=$!; i=0; while [ ! -e \"" + close.string() +
                              "\" ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i+1)); done; kill -TERM $pid; "
                              "wait $pid; echo status $?'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        const bool loading = all_tiles_requested(server, before);
        std::ofstream(close).put('\n');
        const auto closed = std::chrono::steady_clock::now();
        const std::string out = test_support::finish_command(pipe).out;
        const std::string err = read_text(err_file);
        ASSERT_TRUE(loading) << "run " << run << ": the tiles were never asked for\n" << err.substr(0, 4000);
        EXPECT_NE(out.find("status 0"), std::string::npos) << "run " << run << ": " << out << "\n"
                                                           << err.substr(0, 4000);
        // The tiles' downloads had a minute to go: the game did not wait for them.
        EXPECT_LT(std::chrono::steady_clock::now() - closed, 30s) << "run " << run;
        expect_no_fault(err, run);
        // The position is still saved in the loop.
        EXPECT_TRUE(fs::exists(exe.parent_path() / "position.json")) << "run " << run;
    }
}

TEST(EndingWhileLoading, HeadlessModeKeepsItsStatusWhileTilesDownload) {
    LoopbackServer server(slow_tiles(), 600s);
    const fs::path& exe = test_support::game_program();
    test_support::TempDir dir;
    const fs::path err_file = test_support::run_folder() / "shot_err.txt";
    struct Case {
        fs::path picture;
        int status;
    };
    const Case cases[] = {
        {dir.path() / "shot.png", 0},
        {dir.path() / "missing" / "shot.png", 1},  // the picture can't be written
    };
    int run = 0;
    for (const Case& c : cases) {
        fs::remove_all(exe.parent_path() / "cache");
        std::string command = "VELMORA_NO_UPDATE=1 VELMORA_SHOT_WAIT=2 VELMORA_ASSETS='" + server.base() + "' '" +
                              exe.string() + "' --screenshot '" + c.picture.string() + "' 2>'" +
                              err_file.string() + "' >/dev/null; echo status $?";
        const std::string out = test_support::run_command(command).out;
        const std::string err = read_text(err_file);
        EXPECT_NE(out.find(fmt::format("status {}", c.status)), std::string::npos)
            << c.picture << ": " << out << "\n"
            << err.substr(0, 4000);
        EXPECT_EQ(fs::exists(c.picture), c.status == 0) << c.picture;
        expect_no_fault(err, run++);
    }
    // The tiles were in flight when the game ended.
    std::size_t tiles = 0;
    for (const std::string& target : server.targets()) {
        tiles += target.ends_with(".adt") ? 1 : 0;
    }
    EXPECT_EQ(tiles, 18u);
}

// Runs the windowed game on `assets` under a virtual display; once its first frame has
// saved the position (its first check), holds W for `walk_seconds` (none: no key at all)
// and closes the window right after, well before the next check. Returns the saved
// position afterwards, or none.
std::optional<walk::Saved> play_and_close(const std::string& assets, const char* walk_seconds, int run) {
    const fs::path& exe = test_support::game_program();
    const fs::path position = exe.parent_path() / "position.json";
    const fs::path err_file = test_support::run_folder() / "walk_err.txt";
    const std::string keys =
        walk_seconds ? fmt::format("xdotool keydown w; sleep {}; xdotool keyup w; ", walk_seconds) : "";
    // Only X input reaches the game: the pointer rests on its fullscreen window, which
    // so has the keyboard.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 VELMORA_NO_UPDATE=1 VELMORA_ASSETS='" + assets +
                          "' xvfb-run -a -s '-screen 0 1280x720x24' sh -c '\"" + exe.string() + "\" 2>\"" +
                          err_file.string() + "\" & pid=$!; i=0; while [ ! -e \"" + position.string() +
                          "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; sleep 0.3; " + keys +
                          "kill -TERM $pid; wait $pid; echo status $?'";
    const std::string out = test_support::run_command(command).out;
    const std::string err = read_text(err_file);
    EXPECT_NE(out.find("status 0"), std::string::npos) << "run " << run << ": " << out << "\n" << err.substr(0, 4000);
    expect_no_fault(err, run);
    auto saved = walk::read_position_file(read_text(position));
    return saved ? std::optional<walk::Saved>(*saved) : std::nullopt;
}

TEST(EndingWhileLoading, ClosingRightAfterWalkingKeepsWhereTheCharacterStood) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run or xdotool";
    }
    LoopbackServer server(slow_tiles(), 600s);
    const fs::path position = test_support::game_program().parent_path() / "position.json";
    // The demo zone, loaded by the time of closing; and the slow server, whose tiles are
    // still on their way, so the program ends without running its destructors.
    const std::string zones[] = {VELMORA_DEMO_ZONE, server.base()};
    int run = 0;
    for (const std::string& assets : zones) {
        fs::remove_all(test_support::game_program().parent_path() / "cache");
        fs::remove(position);
        // A second of running forward from the origin, facing +z, ended before the next
        // check: only a save at the end keeps it.
        std::optional<walk::Saved> walked = play_and_close(assets, "1", run++);
        ASSERT_TRUE(walked) << assets;
        EXPECT_NEAR(walked->x, 0.0f, 0.01f) << assets;
        EXPECT_GT(walked->z, 0.5f * walk::RUN_SPEED) << assets;
        EXPECT_LT(walked->z, 2.0f * walk::RUN_SPEED) << assets;
        if (assets == VELMORA_DEMO_ZONE) {
            // The next start puts the character there, and so saves the same place.
            std::optional<walk::Saved> restored = play_and_close(assets, nullptr, run++);
            ASSERT_TRUE(restored);
            EXPECT_EQ(*restored, *walked);
        }
    }
}

}  // namespace
