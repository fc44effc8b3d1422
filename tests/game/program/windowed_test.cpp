// The windowed game under a virtual display: it starts, writes its icon beside the
// executable, and ends with status 0 when its window is closed (SIGTERM reaches SDL
// as a quit request, which closes the primary window).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "program/icon.hpp"
#include "support/game_program.hpp"
#include "support/shell.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WindowedGame, StartsWithItsIconAndClosesUnderXvfb) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run";
    }
    const fs::path& exe = test_support::game_program();
    fs::path icon_file = exe.parent_path() / "icon.png";
    fs::remove(icon_file);
    // System libraries (D-Bus, X, GL) keep allocations until exit; a sanitizer build
    // would call them leaks of ours.
    // Closed once its icon is written and it has had a moment to run frames; a loaded
    // machine gets up to 30 s to get that far.
    // The demo zone's files: the game never reaches for the default file server.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 VELMORA_NO_UPDATE=1 VELMORA_ASSETS='" VELMORA_DEMO_ZONE
                          "' xvfb-run -a -s '-screen 0 1280x720x24' sh -c '\"" +
                          exe.string() + "\" & pid=$!; i=0; while [ ! -s \"" + icon_file.string() +
                          "\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; sleep 2; kill -TERM $pid; "
                          "wait $pid' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(icon_file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto png = icon::icon_png();
    ASSERT_EQ(bytes.size(), png.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), png.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST(WindowedGame, ItsWindowCarriesTheApplicationIdWhateverTheProgramIsCalled) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run or xwininfo";
    }
    // Without the id the window system would name it after the executable.
    const fs::path renamed = test_support::run_folder() / "renamed" / "another_name";
    fs::create_directories(renamed.parent_path());
    fs::copy_file(test_support::game_program(), renamed, fs::copy_options::overwrite_existing);
    std::string command = "ASAN_OPTIONS=detect_leaks=0 VELMORA_NO_UPDATE=1 VELMORA_ASSETS='" VELMORA_DEMO_ZONE
                          "' xvfb-run -a -s '-screen 0 1280x720x24' sh -c '\"" +
                          renamed.string() +
                          "\" 2>/dev/null & pid=$!; i=0; while [ $i -lt 300 ]; do "
                          "line=$(xwininfo -root -tree | grep \"Velmora Game\"); [ -n \"$line\" ] && break; "
                          "sleep 0.1; i=$((i+1)); done; echo \"$line\"; kill -TERM $pid; wait $pid'";
    const std::string out = test_support::run_command(command).out;
    EXPECT_NE(out.find("(\"velmora_game\" \"velmora_game\")"), std::string::npos) << out;
}

TEST(WindowedGame, WithoutADisplayStopsWithAClearMessage) {
    // SDL would otherwise fall back to an invisible offscreen window and run unseen.
    std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VELMORA_NO_UPDATE=1 "
        "VELMORA_ASSETS='" VELMORA_DEMO_ZONE
        "' "
        "ASAN_OPTIONS=detect_leaks=0 timeout 30 \"" +
        test_support::game_program().string() + "\" 2>&1";
    const test_support::CommandRun run = test_support::run_command(command);
    EXPECT_EQ(run.status, 0) << run.out;  // not 124: it did not hang
    EXPECT_NE(run.out.find("[window] no display found"), std::string::npos) << run.out;
}

}  // namespace
