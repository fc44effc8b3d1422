// The game's one HTTP client: a GET over libcurl with the settings every caller shares
// (protocols for the request and its redirects, at most 10 redirects, time-outs, no
// signals, 64 KiB pieces, verified certificates). Callers keep their own limits and
// status handling: the fetcher stops at a failing status before its body, the updater
// lets libcurl fail on one; each has its own body limit and error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace http {

struct Request {
    std::string url;
    std::string protocols = "https";  // libcurl's list, also for every redirect ("http,https")
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds total_timeout{60'000};  // connect, send, wait and read the body
    std::string ca_file;  // PEM file trusted instead of the system's; empty: the system's
    bool fail_on_status = false;  // an error status (400 and above) fails the request
    std::uint64_t announced_limit = 0;  // a larger announced body fails before it is read; 0: none
};

// What the caller hears while the response arrives. Either may stop the transfer by
// returning false.
struct Handlers {
    // One header line as received (with its line end), and the status of the response
    // it belongs to as known so far.
    std::function<bool(std::string_view line, long status)> on_header;
    // One piece of the body, and the body's announced length (0 when none was given).
    std::function<bool(std::span<const std::uint8_t> piece, std::uint64_t announced)> on_body;
};

enum class Failure {
    None,
    Stopped,  // a handler stopped the transfer
    TimedOut,
    ConnectFailed,
    HostNotFound,
    TooLarge,  // the announced body is over `announced_limit`
    Other,
};

struct Outcome {
    Failure failure = Failure::None;
    std::string message;  // libcurl's description of the failure; empty on success
};

// Performs the GET, handing headers and body pieces to `handlers`. Blocking; safe from
// any thread once `init` has run.
Outcome get(const Request& request, const Handlers& handlers);

// Process-wide set-up; call once on the main thread before any thread makes a request.
void init();

}  // namespace http
