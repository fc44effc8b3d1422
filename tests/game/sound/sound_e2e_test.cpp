// The windowed game's sounds on the demo zone, under a virtual display and without an
// audio device: the five footstep files and the ambience of the area under the player
// are fetched, nothing fails, and the game runs on unheard.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/game_program.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(WindowedSounds, FootstepsAndTheAreasAmbienceAreFetchedOnTheDemoZone) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run";
    }
    test_support::TempDir dir;
    std::string log = (dir.path() / "stderr.txt").string();
    // Ended once the ambience's sound was read (or after 60 s): by then the tables, the
    // terrain under the player and the footstep files have all been through.
    std::string command =
        "ASAN_OPTIONS=detect_leaks=0 VELMORA_NO_UPDATE=1 SDL_AUDIODRIVER=no-such-driver "
        "VELMORA_ASSETS='" VELMORA_DEMO_ZONE "' xvfb-run -a -s '-screen 0 1280x720x24' sh -c '\"" +
        test_support::game_program().string() + "\" 2>\"" + log +
        "\" & pid=$!; i=0; while ! grep -q zoneambience/ \"" + log +
        "\" && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; sleep 1; kill -TERM $pid; wait $pid' "
        ">/dev/null 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(log);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    for (char suffix : std::string("abcde")) {
        EXPECT_THAT(printed,
                    testing::HasSubstr(std::string("/sound/character/footsteps/mfootmediumlargegrass") +
                                       suffix + ".wav\n"));
    }
    EXPECT_THAT(printed, testing::ContainsRegex(
                             "/sound/ambience/zoneambience/(velmoravaleday|emberhillsday)\\.wav\n"));
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("[footsteps] ")));
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("[ambience] ")));
}

}  // namespace
