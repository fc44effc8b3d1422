// The updater's HTTP GET (internal to the update module): one request with time-outs,
// a body-size limit and a callback per piece of the body, for the progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "update/update.hpp"

namespace update::http {

struct Request {
    std::string url;
    std::chrono::milliseconds connect_timeout{3'000};
    std::chrono::milliseconds total_timeout{5'000};
    std::uint64_t body_limit = 0;  // bytes
    std::string ca_file;  // empty: the system's certificates
    std::string protocols = "https";
};

// What the caller hears while the body arrives: the announced length (0 when the
// response has none) once before the first piece, then the size of each piece.
struct Listener {
    std::function<void(std::uint64_t)> on_length;
    std::function<void(std::uint64_t)> on_piece;
};

// The whole body of a successful response, or the client's description of the
// failure (an HTTP error status, a time-out, a body over the limit included).
tl::expected<Bytes, Error> get(const Request& request, const Listener& listener = {});

// One line on standard error in a single write, so lines of threads never interleave,
// with control characters escaped: lines carry text from the server (its urls, the
// errors its replies and archives cause), which must not forge lines or drive the terminal.
void print_line(const std::string& line);

}  // namespace update::http
