/*
 * Reports panics through one replaceable hook and keeps a registry of started threads until they
 * are joined. A raised panic is reported before it is thrown, while other exceptions are reported
 * where they are caught. For threads, a record is tracked first, then handed its std::thread or
 * forgotten, and marked finished by the thread itself; later starts and join_threads collect the
 * finished ones. The hook and the registry each have their own mutex, and neither is held while a
 * hook runs or a thread is joined.
 */
#include "base/panic.hpp"
#include "base/text.hpp"

#include <execinfo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>

#include <fmt/format.h>

namespace panic {
namespace {

constexpr int MAX_FRAMES = 64;

std::string capture_backtrace() {
    void* frames[MAX_FRAMES];
    int count = ::backtrace(frames, MAX_FRAMES);
    // The result is null when memory runs out, so frames then print as "?". The strings share one
    // allocation, which the single free releases.
    char** symbols = ::backtrace_symbols(frames, count);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fmt::format("{:4}: {}\n", i, symbols ? symbols[i] : "?");
    }
    std::free(symbols);
    return text;
}

void default_hook(const PanicInfo& info) {
    text::print_line(fmt::format("thread '{}' {}", info.thread, describe(info)));
}

// Building the mutex on first use lets code that runs during static initialization use hooks too.
std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

Hook& current_hook() {
    static Hook hook = default_hook;
    return hook;
}

// Each thread has its own copy, so a new thread starts as "?" and doesn't inherit its starter's
// name.
thread_local std::string t_thread_name = "?";

}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where), backtrace_(capture_backtrace()) {}

void raise(std::string message, std::source_location where) {
    Panic panic(std::move(message), where);
    report(PanicInfo{panic.where().file_name(), panic.where().line(), panic.where().column(), panic.message(),
                     thread_name(), panic.backtrace()});
    throw panic;
}

// Call it only from inside a catch block: rethrowing with no current exception terminates the
// program.
void report_current_exception(std::source_location where) {
    try {
        throw;
    } catch (const Panic&) {
        // Its hook already ran where it was raised.
    } catch (...) {
        report(info_from_current_exception(where));
    }
}

Hook take_hook() {
    std::lock_guard lock(hook_mutex());
    Hook previous = std::move(current_hook());
    // A moved-from std::function has no dependable content, so the default goes back in; a panic
    // reported before the next set_hook still gets printed.
    current_hook() = default_hook;
    return previous ? previous : Hook(default_hook);
}

void set_hook(Hook hook) {
    std::lock_guard lock(hook_mutex());
    current_hook() = std::move(hook);
}

void report(const PanicInfo& info) {
    Hook hook;
    {
        // The hook is copied out and run without the lock, so it may itself replace hooks or raise
        // a panic without deadlocking. It also means that panics on several threads can run the
        // hook at the same time.
        std::lock_guard lock(hook_mutex());
        hook = current_hook();
    }
    hook(info);
}

std::string describe(const PanicInfo& info) {
    std::string text = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
    if (info.message) {
        text += ":\n";
        text += *info.message;
    }
    return text;
}

// Needs a current exception, like report_current_exception. A Panic keeps the location and stack
// of its raise; anything else gets `where` and the stack of the catch. An exception not derived
// from std::exception leaves the message absent.
PanicInfo info_from_current_exception(std::source_location where) {
    PanicInfo info;
    info.thread = thread_name();
    try {
        throw;
    } catch (const Panic& panic) {
        info.file = panic.where().file_name();
        info.line = panic.where().line();
        info.column = panic.where().column();
        info.message = panic.message();
        info.backtrace = panic.backtrace();
        return info;
    } catch (const std::exception& error) {
        info.message = error.what();
    } catch (...) {
    }
    // Not raised as a panic: the best location left is where it was caught.
    info.file = where.file_name();
    info.line = where.line();
    info.column = where.column();
    info.backtrace = capture_backtrace();
    return info;
}

const std::string& thread_name() { return t_thread_name; }

void set_thread_name(std::string name) { t_thread_name = std::move(name); }

void print_spawn_failure(const std::system_error& error) {
    text::print_line(fmt::format("[panic] can't start thread: {}", error.what()));
}

// ------------------------------------------------------------ started threads

namespace detail {

// One started thread. Both fields are changed under the registry's lock, and they can be set in
// either order, because a short body may finish before its std::thread is handed over.
struct StartedThread {
    std::thread thread;  // empty until handed over
    bool finished = false;
};

}  // namespace detail

namespace {

// A list, because threads keep pointers to their records: adding, removing or splicing other nodes
// never moves a record.
struct Started {
    std::mutex lock;
    std::condition_variable changed;  // a thread was handed over or finished
    std::list<detail::StartedThread> threads;
};

// Never destroyed: a thread may still finish while the program's statics go.
Started& started() {
    static Started* registry = new Started;
    return *registry;
}

// Finished alone isn't enough: until the hand-over the std::thread is empty, and joining it would
// throw.
bool joinable_now(const detail::StartedThread& record) { return record.finished && record.thread.joinable(); }

// Takes out the threads that have finished; the caller joins them without the lock.
std::list<detail::StartedThread> take_finished(Started& registry) {
    std::list<detail::StartedThread> done;
    for (auto it = registry.threads.begin(); it != registry.threads.end();) {
        // The successor is read first, since after the splice `it` belongs to the other list.
        auto next = std::next(it);
        if (joinable_now(*it)) {
            done.splice(done.end(), registry.threads, it);
        }
        it = next;
    }
    return done;
}

void join_all(std::list<detail::StartedThread>& done) {
    for (detail::StartedThread& record : done) {
        record.thread.join();
    }
}

}  // namespace

namespace detail {

// The record must exist before the thread, which needs the pointer to mark itself finished. While
// it is new it is neither finished nor joinable, so no concurrent collection can take it.
StartedThread* track_thread() {
    Started& registry = started();
    std::list<StartedThread> done;
    StartedThread* record = nullptr;
    {
        std::lock_guard lock(registry.lock);
        done = take_finished(registry);
        record = &registry.threads.emplace_back();
    }
    join_all(done);
    return record;
}

// Waiters are woken here as well, since this may be the later of the two steps that make a record
// joinable.
void hand_over(StartedThread* record, std::thread thread) noexcept {
    Started& registry = started();
    {
        std::lock_guard lock(registry.lock);
        record->thread = std::move(thread);
    }
    registry.changed.notify_all();
}

// Only for a record whose thread never started: its std::thread is still empty, so it can be
// destroyed without a join.
void forget_thread(StartedThread* record) noexcept {
    Started& registry = started();
    std::lock_guard lock(registry.lock);
    registry.threads.remove_if([record](const StartedThread& r) { return &r == record; });
}

// Once the lock is released another thread may collect the record, but it joins this thread before
// destroying it.
void thread_finished(StartedThread* record) noexcept {
    Started& registry = started();
    {
        std::lock_guard lock(registry.lock);
        record->finished = true;
    }
    registry.changed.notify_all();
}

}  // namespace detail

bool join_threads(std::chrono::milliseconds limit) {
    Started& registry = started();
    std::list<detail::StartedThread> done;
    bool all = false;
    {
        std::unique_lock lock(registry.lock);
        // With no records the condition holds at once and the result is true. On a timeout the
        // finished threads are still joined below, while the running ones stay registered for a
        // later call.
        all = registry.changed.wait_for(lock, limit, [&registry] {
            return std::all_of(registry.threads.begin(), registry.threads.end(), joinable_now);
        });
        done = take_finished(registry);
    }
    join_all(done);
    return all;
}

}  // namespace panic
