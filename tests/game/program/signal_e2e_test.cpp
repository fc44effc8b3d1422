// The headless game has no window and so no event queue that a termination request
// could wait in: SIGTERM and SIGINT must end it at once, so a test runner or a shell
// that stops it never leaves a game behind.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for the child to end; its wait status, or nothing.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(HeadlessSignals, TerminationRequestsEndTheGame) {
    for (int signal : {SIGTERM, SIGINT}) {
        test_support::TempDir dir;
        std::string out = (dir.path() / "never.png").string();
        std::vector<std::string> args = {test_support::game_program().string(), "--screenshot", out};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::setenv("VELMORA_SHOT_WAIT", "600", 1);
        ::setenv("VELMORA_NO_UPDATE", "1", 1);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Give it time to set up its audio and renderer, where the handlers would go.
        std::this_thread::sleep_for(3s);
        ::kill(pid, signal);
        std::optional<int> status = wait_for_exit(pid, 20s);
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(status) << "the game ignored signal " << signal;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "signal " << signal;
    }
}

}  // namespace
