// The programs the updater starts besides itself: the new build's self-test before it
// is installed (the restart is the window's).
#include "update/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "shell/files.hpp"
#include "update/update.hpp"

// Runs the downloaded program once with a pipe on its standard output and decides from its answer
// whether it may be installed. The self-test builds the child's environment, spawns it, reads the
// answer, waits for the exit and compares the printed time with the release's date. Reading and
// waiting share one deadline, and reading comes first because its end of file signals that the
// child is done printing. From the spawn on, a guard object owns the process id, so an early
// return also ends and reaps the child.
extern char** environ;

namespace update {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view NO_UPDATE = "VELMORA_NO_UPDATE";
// A build time is one short line; anything much longer is not an answer.
constexpr std::size_t ANSWER_LIMIT = 256;
// waitpid has no time-out of its own, so the wait for the exit is a non-blocking call repeated at
// this interval.
constexpr auto EXIT_POLL = std::chrono::milliseconds(2);

std::string describe(int error_number) { return std::generic_category().message(error_number); }

// A started child: killed and reaped unless it was reaped already.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // The check also matters for kill itself: given -1 it would signal every process this one
        // may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait_blocking();
        }
    }
    // The child's wait status once it ended before `deadline`; nothing when it runs on
    // (or can't be waited for, which counts the same: no answer).
    std::optional<int> wait_until(Clock::time_point deadline) {
        for (;;) {
            int status = 0;
            // Asked before the clock is read, so a child that has already ended is still reaped
            // when the deadline has just passed.
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Once reaped, the id may be given to an unrelated process, so it is forgotten
                // here and the destructor leaves it alone.
                pid_ = -1;
                return status;
            }
            if (done < 0 && errno != EINTR) {
                pid_ = -1;
                return std::nullopt;
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(EXIT_POLL);
        }
    }

private:
    void wait_blocking() {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Positive while the child is still to be reaped, -1 afterwards.
    pid_t pid_;
};

// Reads the child's output until it closes it, `ANSWER_LIMIT` is passed, or `deadline`.
// False when the deadline came first.
bool read_answer(int fd, Clock::time_point deadline, std::string& answer) {
    // One byte more than the limit, so a single read can show that the answer is too long: 257
    // bytes end the loop, and the caller refuses a size above 256.
    char buffer[ANSWER_LIMIT + 1];
    while (answer.size() <= ANSWER_LIMIT) {
        // Rounded up, so 0.4 ms left becomes a 1 ms poll instead of counting as expired. Computed
        // afresh on each pass, so interruptions and small pieces of output don't extend the
        // deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            continue;
        }
        ssize_t got = polled < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;  // the end of the output (or an error, which ends it as well)
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

std::string describe_end(int status) {
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        return fmt::format("was ended by signal {} ({})", signal, ::strsignal(signal));
    }
    return fmt::format("ended with status {}", WEXITSTATUS(status));
}

}  // namespace

namespace process {

ChildEnvironment::ChildEnvironment(bool updates_off) : no_update_(fmt::format("{}=1", NO_UPDATE)) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        // The "=" must follow directly: "VELMORA_NO_UPDATE=0" is dropped, while
        // "VELMORA_NO_UPDATE_X=1" is another variable and stays.
        if (!(entry.starts_with(NO_UPDATE) && entry.size() > NO_UPDATE.size() &&
              entry[NO_UPDATE.size()] == '=')) {
            // Only the pointer is stored; the text still belongs to environ and must stay valid
            // while this list is in use.
            entries_.push_back(*e);
        }
    }
    if (updates_off) {
        entries_.push_back(no_update_.data());
    }
    entries_.push_back(nullptr);
}

}  // namespace process

namespace detail {

tl::expected<void, Error> self_test(const fs::path& program, std::string_view release_date,
                                    std::chrono::milliseconds limit) {
    auto released = parse_timestamp(release_date);
    if (!released) {
        return tl::unexpected(released.error());
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return tl::unexpected(fmt::format("the new build can't be started: {}", describe(errno)));
    }
    files::FileDescriptor output(pipe_fds[0]);
    files::FileDescriptor child_output(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate doesn't inherit close-on-exec, so standard output survives the exec while both
    // original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, child_output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name = program.string();
    std::string flag = "--build-time";
    char* argv[] = {name.data(), flag.data(), nullptr};
    process::ChildEnvironment environment(true);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.get());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading: while it is open, the pipe never reports its
    // end and a finished child would look like one that ran out of time.
    child_output.close();
    // posix_spawn returns its error number rather than setting errno, and the pid is meaningful
    // only on success, so the guard is created after this check.
    if (spawned != 0) {
        return tl::unexpected(fmt::format("the new build can't be started: {}", describe(spawned)));
    }
    Child child(pid);

    Clock::time_point deadline = Clock::now() + limit;
    std::string answer;
    bool answered = read_answer(output.get(), deadline, answer);
    if (answered && answer.size() > ANSWER_LIMIT) {
        return tl::unexpected(Error("the new build printed more than a build time for --build-time"));
    }
    std::optional<int> status = answered ? child.wait_until(deadline) : std::nullopt;
    if (!status) {
        return tl::unexpected(
            fmt::format("the new build didn't answer --build-time within {} ms", limit.count()));
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return tl::unexpected(
            fmt::format("the new build {} when started with --build-time", describe_end(*status)));
    }
    if (answer.ends_with('\n')) {
        answer.pop_back();
    }
    auto built = parse_timestamp(answer);
    if (!built) {
        return tl::unexpected(fmt::format("the new build gave no valid build time: {}", built.error()));
    }
    // Instants are compared, not texts: 12:00:00+02:00 equals 10:00:00Z on the same date. Equal
    // times pass.
    if (*built < *released) {
        return tl::unexpected(
            fmt::format("the new build's time {} is older than the release's date {}", answer, release_date));
    }
    return {};
}

}  // namespace detail

}  // namespace update
