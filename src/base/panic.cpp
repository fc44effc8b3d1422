#include "base/panic.hpp"
#include "base/text.hpp"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace panic {
namespace {

constexpr int MAX_FRAMES = 64;

std::string capture_backtrace() {
    void* frames[MAX_FRAMES];
    int count = ::backtrace(frames, MAX_FRAMES);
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

std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

Hook& current_hook() {
    static Hook hook = default_hook;
    return hook;
}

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

}  // namespace panic
