// Panics: the program's last-resort failure path.
//
// A panic is a `panic::Panic` exception raised with `panic::raise`. It carries the
// source location and message of the raise and the stack at that point. The
// process-wide hook chain runs where the panic is raised, before anything unwinds
// (so "error.log" has the entry before a load guard counts the thread as done): the
// hook installed last first, then the one it replaced, down to the default that
// describes the panic on standard error. Any other exception that escapes a thread's
// body is reported the same way when it is caught there. A panic ends only the
// thread it escaped from; on the main thread it ends the process with a failure
// status.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace panic {

// What the hook chain sees of one panic.
struct PanicInfo {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<std::string> message;  // absent when the panic carried no text
    std::string thread;  // "main", a thread's name, or "?"
    std::string backtrace;  // one frame per line
};

// The exception a panic travels as.
class Panic : public std::exception {
public:
    Panic(std::string message, std::source_location where);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const std::source_location& where() const { return where_; }
    const std::string& backtrace() const { return backtrace_; }

private:
    std::string message_;
    std::source_location where_;
    std::string backtrace_;  // captured where the panic was raised
};

// Runs the hook chain for a panic at the caller's location, then throws it.
[[noreturn]] void raise(std::string message, std::source_location where = std::source_location::current());

using Hook = std::function<void(const PanicInfo&)>;

// Removes and returns the current hook (the default one when none was set).
Hook take_hook();
// Replaces the current hook.
void set_hook(Hook hook);
// Runs the current hook for one panic.
void report(const PanicInfo& info);

// "panicked at {file}:{line}:{column}" and, with a message, ":\n{message}".
std::string describe(const PanicInfo& info);

// Turns whatever escaped a thread's body into the panic the hook sees.
PanicInfo info_from_current_exception(std::source_location where);

// Reports the exception being handled, unless it is a Panic (reported when raised).
void report_current_exception(std::source_location where);

// Name of the calling thread as the hook reports it: "?" unless set.
const std::string& thread_name();
void set_thread_name(std::string name);

// Runs `body`; an escaping exception becomes a reported panic and is swallowed.
// Returns false when the body panicked.
template <class Body>
bool run_guarded(Body&& body, std::source_location where = std::source_location::current()) {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        report_current_exception(where);
        return false;
    }
}

// Prints "[panic] can't start thread: {}" on standard error.
void print_spawn_failure(const std::system_error& error);

// The bookkeeping of `spawn_thread`: every started thread is kept until it has
// finished and been joined.
namespace detail {
struct StartedThread;
// Before the thread starts; joins the threads that have finished meanwhile.
StartedThread* track_thread();
// Once it has started.
void hand_over(StartedThread* record, std::thread thread) noexcept;
// When it could not be started.
void forget_thread(StartedThread* record) noexcept;
// The thread's last step, after its body and everything it owned are gone.
void thread_finished(StartedThread* record) noexcept;
}  // namespace detail

// Starts a thread running `body` inside `run_guarded`, so a panic ends only that
// thread. When the system refuses the thread, `body` is destroyed unrun (with
// everything it owns), the failure is printed, and false returned. The thread is
// joined once it has finished: when a later one is started, or by `join_threads`.
template <class Body>
bool spawn_thread(Body body) {
    detail::StartedThread* record = detail::track_thread();
    try {
        std::thread thread([body = std::move(body), record]() mutable {
            {
                Body owned = std::move(body);
                run_guarded(owned);
            }
            detail::thread_finished(record);
        });
        detail::hand_over(record, std::move(thread));
        return true;
    } catch (const std::system_error& error) {
        detail::forget_thread(record);
        print_spawn_failure(error);
        return false;
    }
}

// Joins every thread started by `spawn_thread` that has finished, waiting up to
// `limit` for the others to finish too. True when none is left running. Not for a
// thread that `spawn_thread` started (it would wait for itself).
bool join_threads(std::chrono::milliseconds limit);

}  // namespace panic
