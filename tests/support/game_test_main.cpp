// The main of every game test program. However it is started (by ctest or by hand),
// the program starts itself again from a copy in a fresh temporary folder and removes
// that folder when the copy ends, so the game's code, which keeps its files beside the
// running executable, never writes beside the build's own programs. The copy starts
// with "VELMORA_ASSETS" naming an empty folder and "VELMORA_NO_UPDATE" set, so nothing
// a test starts reaches the default file server or the release server unless the test
// names its own, and with TMPDIR inside the run's folder, so even a temporary folder
// that a test leaves behind goes with it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/panic.hpp"
#include "data/assets/assets.hpp"
#include "support/game_program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Set in the copy's environment: the program is the run, not its launcher. Set by hand
// (to debug the tests in place, say), the program runs where it is, without that folder.
constexpr const char* RUN_VARIABLE = "VELMORA_TEST_RUN_FOLDER";
// What keeps tests off the network.
constexpr const char* HERMETIC_VARIABLES[] = {"VELMORA_ASSETS", "VELMORA_NO_UPDATE"};
// How long the threads a test started may go on after it (a download stalled by a
// server that the test still holds, say) before the program stops with a failure.
constexpr std::chrono::seconds THREAD_LIMIT{120};
// Termination requests the launcher passes on to the copy: the copy ends, and the
// launcher still removes the folder.
constexpr int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t running_copy = 0;  // the copy's process id while it runs

void forward_signal(int signal) {
    if (running_copy > 0) {
        ::kill(static_cast<pid_t>(running_copy), signal);
    }
}

// Starts the copy at `program` with the launcher's arguments; its wait status, or
// nothing when it could not be started.
std::optional<int> run_and_wait(const fs::path& program, int argc, char** argv) {
    std::string program_text = program.string();
    std::vector<char*> args{program_text.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);

    // Requests that arrive between the start and the handlers wait for the handlers.
    sigset_t forwarded;
    sigset_t previous;
    sigemptyset(&forwarded);
    for (int signal : FORWARDED_SIGNALS) {
        sigaddset(&forwarded, signal);
    }
    ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previous);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        std::fprintf(stderr, "[test] can't start %s: %s\n", program.c_str(), std::strerror(error));
        return std::nullopt;
    }
    running_copy = pid;
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : FORWARDED_SIGNALS) {
        ::sigaction(signal, &action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_copy = 0;
    return status;
}

// The launcher: runs the program again from a copy in a fresh folder, waits for it and
// removes the folder; ends as the copy ended (its exit status, or its signal).
int run_copy(int argc, char** argv) {
    std::optional<int> status;
    {
        TempDir run;
        std::error_code error;
        fs::path self = fs::read_symlink("/proc/self/exe", error);
        fs::path copy = run.path() / self.filename();
        if (!error) {
            fs::copy_file(self, copy, error);
        }
        if (!error) {
            fs::create_directory(run.path() / "assets", error);
        }
        if (!error) {
            fs::create_directory(run.path() / "tmp", error);
        }
        if (error) {
            std::fprintf(stderr, "[test] can't set up the run's folder %s: %s\n", run.path().c_str(),
                         error.message().c_str());
            return 1;
        }
        ::setenv(RUN_VARIABLE, run.path().c_str(), 1);
        ::setenv("VELMORA_ASSETS", (run.path() / "assets").c_str(), 1);
        ::setenv("VELMORA_NO_UPDATE", "1", 1);
        ::setenv("TMPDIR", (run.path() / "tmp").c_str(), 1);
        status = run_and_wait(copy, argc, argv);
    }
    if (!status) {
        return 1;
    }
    if (WIFSIGNALED(*status)) {
        std::signal(WTERMSIG(*status), SIG_DFL);
        ::raise(WTERMSIG(*status));
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1;
}

// Each test gives the hermetic variables and the fetcher's root back as it found them,
// so a test that names its own asset folder does not send the next one elsewhere (the
// fetcher reads "VELMORA_ASSETS" once; tests point it at their folders directly).
class KeepHermeticVariables : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        for (std::size_t i = 0; i < std::size(HERMETIC_VARIABLES); ++i) {
            const char* value = std::getenv(HERMETIC_VARIABLES[i]);
            saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        saved_root_ = assets::asset_root();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        // Changing the environment while another thread reads it is undefined, and the
        // libraries under a fetch read it (libcurl, the C library's messages and name
        // look-ups): the test's threads end first.
        if (!panic::join_threads(THREAD_LIMIT)) {
            std::fprintf(stderr, "[test] %s.%s: its threads still run %lld s after it ended\n",
                         test.test_suite_name(), test.name(), static_cast<long long>(THREAD_LIMIT.count()));
            std::fflush(nullptr);
            std::_Exit(1);
        }
        for (std::size_t i = 0; i < std::size(HERMETIC_VARIABLES); ++i) {
            if (saved_[i]) {
                ::setenv(HERMETIC_VARIABLES[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(HERMETIC_VARIABLES[i]);
            }
        }
        assets::set_asset_root(saved_root_);
    }

private:
    std::optional<std::string> saved_[std::size(HERMETIC_VARIABLES)];
    std::string saved_root_;
};

}  // namespace

const std::filesystem::path& run_folder() {
    static const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    return folder;
}

const std::filesystem::path& game_program() {
    static const fs::path program = [] {
        const fs::path built = VELMORA_GAME_EXE;
        const fs::path folder = run_folder() / "game";
        fs::create_directories(folder);
        fs::copy_file(built, folder / built.filename(), fs::copy_options::overwrite_existing);
        return folder / built.filename();
    }();
    return program;
}

}  // namespace test_support

int main(int argc, char** argv) {
    if (std::getenv(test_support::RUN_VARIABLE) == nullptr) {
        return test_support::run_copy(argc, argv);
    }
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new test_support::KeepHermeticVariables);
    return RUN_ALL_TESTS();
}
