// The updating window for real, under a virtual display: a copy of the update driver
// finds a newer build on a server on 127.0.0.1, downloads it with its window open,
// starts it once to learn its build time, installs the stand-in program over itself and
// restarts into it with updates on (the new build's own check finds itself up to date).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/shell.hpp"
#include "update/update.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::read_whole;

// Runs a shell command, returning its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    test_support::CommandRun result = test_support::run_command(command);
    return {result.status, std::move(result.out)};
}

// Copies the driver into a folder of its own as `name`, runs it there against a release
// of the stand-in and checks that it updated itself and restarted into the new build.
void update_and_restart(const std::string& name) {
    Bytes stand_in = read_whole(VELMORA_STAND_IN);
    Bytes archive = test_support::make_tar_gz({{"velmora_game-2/velmora_game", stand_in}});
    std::string manifest =
        fmt::format(R"({{"date":"2099-01-01T00:00:00Z","url":"/v2.tar.gz","sha256":"{}"}})",
                    update::detail::sha256_hex(archive));
    test_support::Reply slow{200, archive};
    slow.piece = 4'096;  // a few frames of progress
    slow.pause = std::chrono::milliseconds(5);
    test_support::LoopbackServer server(
        {{"/files/release.json", test_support::Reply{200, test_support::to_bytes(manifest)}},
         {"/files/v2.tar.gz", slow}});
    test_support::TempDir dir;
    fs::path exe = dir.path() / name;
    fs::copy_file(VELMORA_UPDATE_DRIVER, exe);

    std::string command = fmt::format(
        "env -u VELMORA_NO_UPDATE -u http_proxy -u HTTP_PROXY ASAN_OPTIONS=detect_leaks=0 "
        "timeout 120 xvfb-run -a -s '-screen 0 1280x720x24' '{}' '{}' --keep 'two words' 2>&1",
        exe.string(), server.base());
    auto [status, out] = run(command);

    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, testing::HasSubstr("[update] newer build available: 2099-01-01T00:00:00Z\n"));
    EXPECT_THAT(out, testing::HasSubstr(fmt::format("[update] downloading {}/v2.tar.gz\n", server.base())));
    EXPECT_THAT(out, testing::HasSubstr("[update] installed, restarting\n"));
    EXPECT_THAT(out,
                testing::HasSubstr(fmt::format(
                    "[stand-in] args: {} --keep two words | VELMORA_NO_UPDATE=(unset)\n", server.base())));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("[driver] the game starts")));
    EXPECT_EQ(read_whole(exe), stand_in);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(UpdatingWindow, DownloadsInstallsAndRestartsIntoTheNewBuild) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run";
    }
    update_and_restart("velmora_game");
}

// Older builds downloaded to "velmora_game.update"; a program of that name is the one
// to replace, never a leftover to remove.
TEST(UpdatingWindow, AProgramNamedLikeTheOldDownloadUpdatesItself) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no xvfb-run";
    }
    update_and_restart("velmora_game.update");
}

}  // namespace
