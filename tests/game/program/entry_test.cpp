// Program entry: flags, mode choice, the panic log and counted threads.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/build_time.hpp"
#include "program/entry.hpp"
#include "base/error_log.hpp"
#include "base/loads.hpp"
#include "base/panic.hpp"
#include "support/game_program.hpp"
#include "support/shell.hpp"

namespace {

using Args = std::vector<std::string>;

using GameRun = test_support::CommandRun;

// Runs the game executable with fixed test arguments, capturing standard output.
GameRun run_game(const Args& args) {
    // Each word goes to the shell in single quotes, so blanks and wildcard characters pass through
    // unchanged. An argument must therefore contain no single quote of its own.
    std::string command = "'" + test_support::game_program().string() + "'";
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    // Standard error is dropped, so the captured text is standard output alone. Panic text has to
    // be read from error.log instead.
    command += " 2>/dev/null";
    return test_support::run_command(command);
}

// A file that does not exist reads as an empty string, which lets a polling loop call this before
// the log has been created.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The link names the running test executable, not the game. Panics raised inside this process are
// looked for in error.log in this folder.
std::filesystem::path own_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

TEST(EntryFlags, BuildTimeOnlyAsFirstArgument) {
    // Element 0 is the program's name, so the flag counts at index 1 alone. That is why the list
    // holding just the flag gives false below.
    EXPECT_TRUE(entry::wants_build_time({"game", "--build-time"}));
    EXPECT_TRUE(entry::wants_build_time({"game", "--build-time", "--screenshot", "x.png"}));
    EXPECT_FALSE(entry::wants_build_time({"game", "--screenshot", "x.png", "--build-time"}));
    EXPECT_FALSE(entry::wants_build_time({"--build-time"}));
    EXPECT_FALSE(entry::wants_build_time({"game"}));
}

TEST(EntryFlags, ScreenshotTakesTheArgumentAfterTheFirstFlag) {
    struct Case {
        Args args;
        std::optional<std::string> path;
    };
    // The search starts at element 0 and stops at the first flag; the element after it is taken as
    // it stands. With "--screenshot" twice in a row, the second one becomes the path.
    const Case cases[] = {
        {{"game"}, std::nullopt},
        {{"game", "--screenshot", "a.png"}, "a.png"},
        {{"game", "--screenshot", "--screenshot"}, "--screenshot"},
        {{"game", "--screenshot", "a.png", "--screenshot", "b.png"}, "a.png"},
        {{"--screenshot", "a.png"}, "a.png"},  // the program's name is searched too
        {{"game", "x", "--screenshot", "a.png", "--build-time"}, "a.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry::screenshot_path(c.args), c.path) << c.args.back();
    }
}

TEST(EntryFlags, ScreenshotWithoutPathPanicsWithUsage) {
    try {
        entry::screenshot_path({"game", "--screenshot"});
        FAIL() << "no panic";
    } catch (const panic::Panic& panic) {
        // The message is the bare usage text, the same line the log test below looks for in
        // error.log.
        EXPECT_EQ(panic.message(), "--screenshot <file.png>");
    }
}

TEST(EntryProgram, PrintsBuildTimeAndNothingElse) {
    // The date and time take 20 characters and the newline makes 21. The match covers the whole
    // output, so extra text before or after fails it.
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)");
    for (const Args& args : {Args{"--build-time"}, Args{"--build-time", "--screenshot", "x.png"}}) {
        GameRun run = run_game(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(std::regex_match(run.out, rfc3339)) << run.out;
        EXPECT_EQ(run.out.size(), 21u);
    }
    // The constant itself has no newline; the program adds it when printing.
    EXPECT_EQ(std::string(velmora::BUILD_TIME).size(), 20u);
}

TEST(EntryProgram, ScreenshotWithoutPathFailsAndLogs) {
    std::filesystem::path log = test_support::game_program().parent_path() / "error.log";
    // A log left by an earlier run would satisfy the searches below, so it is removed first.
    // Removing a file that is not there is no error.
    std::filesystem::remove(log);
    GameRun run = run_game({"--screenshot"});
    EXPECT_NE(run.status, 0);
    std::string text = read_file(log);
    // The main thread is logged by the name "main", while the threads started further down appear
    // as "?".
    EXPECT_NE(text.find("thread main: panicked at "), std::string::npos) << text;
    // The location ends in a colon and the message starts on the next line, so the search string
    // ties both together.
    EXPECT_NE(text.find(":\n--screenshot <file.png>\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\n"));

    // A second panic appends, never truncates.
    run_game({"--screenshot"});
    std::string twice = read_file(log);
    // The old text must be an exact prefix of the new one, which shows that the first entry
    // survived. The size check then shows that something was added.
    EXPECT_TRUE(twice.starts_with(text));
    EXPECT_GT(twice.size(), text.size());
    std::filesystem::remove(log);
}

TEST(EntryProgram, HeadlessModeRunsItsFramesAndEnds) {
    // "--build-time" anywhere but first is ignored; the headless mode runs instead.
    std::filesystem::path shot =
        std::filesystem::temp_directory_path() / ("entry_shot_" + std::to_string(::getpid()) + ".png");
    ::setenv("VELMORA_SHOT_WAIT", "0", 1);
    // The child process inherits the variable set just above, so the shot is due without the
    // default wait. It is unset afterwards so that later tests start from the default.
    GameRun run = run_game({"--screenshot", shot.string(), "--build-time"});
    ::unsetenv("VELMORA_SHOT_WAIT");
    EXPECT_EQ(run.status, 0);
    // Empty output shows that the build time was not printed, although its flag is among the
    // arguments.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::filesystem::exists(shot));
    std::filesystem::remove(shot);
}

TEST(ErrorLog, TimeHasFractionOnlyWhenNotZero) {
    using namespace std::chrono;
    // A whole second, so the fraction in each case is exactly what the text shows after the point.
    const sys_seconds base = sys_days{year{2026} / 10 / 31} + hours{2} + minutes{6} + seconds{11};
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {nanoseconds{0}, "2026-10-31T02:06:11Z"},
        {milliseconds{500}, "2026-10-31T02:06:11.5Z"},
        {nanoseconds{120'000'000}, "2026-10-31T02:06:11.12Z"},
        {nanoseconds{1}, "2026-10-31T02:06:11.000000001Z"},
    };
    for (const Case& c : cases) {
        // Adding nanoseconds gives a time point in nanoseconds, which is cast to the system
        // clock's own tick. Trailing zeros are dropped: 120,000,000 ns prints as ".12", while 1 ns
        // needs nine digits.
        EXPECT_EQ(error_log::format_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
    }
}

TEST(ErrorLog, EntryLayout) {
    // The values surface in the entry as file, line, column, message, thread and the trace lines.
    // The trace brings its own newline, and one more ends the entry with a blank line.
    panic::PanicInfo info{"src/x.cpp", 12, 7, std::string("boom"), "?", "  0: frame\n"};
    std::string entry = error_log::format_entry(info, std::chrono::system_clock::time_point{});
    EXPECT_EQ(entry, std::string("[1970-01-01T00:00:00Z] build ") + velmora::BUILD_TIME +
                         " thread ?: panicked at src/x.cpp:12:7:\nboom\n  0: frame\n\n");
    // Without a message the colon after the column goes too: "12:7:" followed by "boom" becomes
    // just "12:7" and a newline.
    info.message.reset();
    EXPECT_NE(error_log::format_entry(info, {}).find("panicked at src/x.cpp:12:7\n"), std::string::npos);
}

TEST(PanicThreads, PanicOnStartedThreadIsLoggedAndProcessGoesOn) {
    std::filesystem::path log = own_dir() / "error.log";
    // The log is appended to, so the process id keeps entries from earlier runs from matching.
    const std::string marker = "thread panic marker " + std::to_string(::getpid());
    const std::string plain = "not a panic " + std::to_string(::getpid());
    panic::Hook previous = panic::take_hook();
    error_log::install_hook();

    // The counters are shared by the whole process and may already be above zero, so the test
    // compares differences.
    const std::uint64_t started = loading::LOADS_STARTED.load();
    const std::uint64_t done = loading::LOADS_DONE.load();
    // Three ways out are tried: a panic, an ordinary exception, and a normal return after the
    // guard was moved to a local. An exception escaping a bare std::thread would end the process.
    loading::spawn_counted([marker](loading::LoadGuard) { panic::raise(marker); });
    loading::spawn_counted([plain](loading::LoadGuard) { throw std::runtime_error(plain); });
    loading::spawn_counted([](loading::LoadGuard guard) { loading::LoadGuard kept = std::move(guard); });
    // Checked without waiting, so a load must be counted as started before spawn_counted returns,
    // not when its thread first runs.
    EXPECT_EQ(loading::LOADS_STARTED.load(), started + 3);

    // Every way out of a counted thread counts it as done exactly once.
    for (int i = 0; i < 500 && loading::LOADS_DONE.load() < done + 3; ++i) {
        // At most 500 rounds of 10 ms, about 5 seconds, before the check below fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(loading::LOADS_DONE.load(), done + 3);

    // The guard dies while unwinding, before the hook writes: wait for both entries.
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text = read_file(log);
        if (text.find(marker) != std::string::npos && text.find(plain) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Restored after the wait for both entries; sooner, a thread still unwinding could report to
    // the previous hook and its entry would be missing from the log.
    panic::set_hook(std::move(previous));
    EXPECT_NE(text.find("thread ?: panicked at "), std::string::npos);
    EXPECT_NE(text.find(":\n" + marker + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(":\n" + plain + "\n"), std::string::npos);
}

TEST(PanicThreads, JoinWaitsForStartedThreadsWithinItsLimit) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(panic::join_threads(10s));  // whatever earlier tests started
    std::promise<void> release;
    // A shared future can be copied, so both threads wait on the same gate and one set_value
    // releases them together.
    std::shared_future<void> gate = release.get_future().share();
    auto token = std::make_shared<int>(0);
    // After the move below, the thread's body is the sole owner of the token, so the weak pointer
    // expires exactly when that body is destroyed.
    std::weak_ptr<int> watch = token;
    ASSERT_TRUE(panic::spawn_thread([gate, token = std::move(token)] { gate.wait(); }));
    panic::Hook previous = panic::take_hook();
    // The empty hook swallows the report of the exception thrown below. It is in place before that
    // thread starts.
    panic::set_hook([](const panic::PanicInfo&) {});
    ASSERT_TRUE(panic::spawn_thread([gate] {
        gate.wait();
        throw std::runtime_error("a way out too");
    }));

    EXPECT_FALSE(panic::join_threads(50ms));  // both wait at the gate
    release.set_value();
    // The timed-out call above gave up waiting without forgetting the threads: this one still
    // waits for both.
    EXPECT_TRUE(panic::join_threads(10s));
    panic::set_hook(std::move(previous));
    // Joined means gone, with everything its body owned.
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(panic::join_threads(0ms));
}

TEST(LoadGuard, MovedFromGuardCountsNothing) {
    const std::uint64_t done = loading::LOADS_DONE.load();
    {
        // a's load passes to b and then to c, whose own load ends at the assignment: done + 1.
        // Leaving the scope ends the load c now holds, giving done + 2, while the emptied a and b
        // add nothing.
        loading::LoadGuard a;
        loading::LoadGuard b = std::move(a);
        loading::LoadGuard c;
        c = std::move(b);  // c's own load finishes here
        EXPECT_EQ(loading::LOADS_DONE.load(), done + 1);
    }
    EXPECT_EQ(loading::LOADS_DONE.load(), done + 2);
}

}  // namespace
