/*
 * Runs one blocking GET per call on a libcurl easy handle of its own, so concurrent calls share
 * nothing but libcurl's process-wide state. `get` sets the options and performs the transfer;
 * libcurl then calls `on_header` and `on_body` on the same thread, and these pass the data to the
 * caller's handlers. The final result code becomes a `Failure` with a text.
 */
#include "data/http/http.hpp"

#include <array>
#include <memory>

#include <curl/curl.h>

namespace http {
namespace {

// Both limits are `long` because `curl_easy_setopt` is variadic and reads these options as `long`;
// an `int` would not be converted.
constexpr long READ_PIECE = 64 * 1024;  // the largest piece the client hands over at once
constexpr long MAX_REDIRECTS = 10;

// What libcurl hands back to both callbacks as `user`. It borrows the handle and handlers and
// lives on `get`'s stack, which outlasts the transfer.
struct Transfer {
    CURL* curl = nullptr;
    const Handlers* handlers = nullptr;
};

// Runs for the header lines of every response, redirects included, so a handler can see several
// status lines in one request. Returning a count other than `n` makes libcurl abort with
// CURLE_WRITE_ERROR, which `failure_of` reports as `Stopped`.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (transfer.handlers->on_header) {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer.handlers->on_header(std::string_view(data, n), status)) {
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (transfer.handlers->on_body) {
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), n);
        // libcurl gives -1 for an unknown length, which must not be cast to a huge unsigned value.
        if (!transfer.handlers->on_body(piece, length > 0 ? static_cast<std::uint64_t>(length) : 0)) {
            return 0;
        }
    }
    return n;
}

Failure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OK: return Failure::None;
        case CURLE_WRITE_ERROR: return Failure::Stopped;
        case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
        case CURLE_COULDNT_CONNECT: return Failure::ConnectFailed;
        case CURLE_COULDNT_RESOLVE_HOST: return Failure::HostNotFound;
        case CURLE_FILESIZE_EXCEEDED: return Failure::TooLarge;
        // Includes an error status under `fail_on_status` and a redirect past the limit.
        default: return Failure::Other;
    }
}

}  // namespace

Outcome get(const Request& request, const Handlers& handlers) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        return {Failure::Other, "the HTTP client could not be created"};
    }
    CURL* c = handle.get();
    Transfer transfer{c, &handlers};
    std::array<char, CURL_ERROR_SIZE> detail{};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    // A moved file is followed to its new address, over the same protocols only.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // requests run on threads: no alarm signals
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, READ_PIECE);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    // Without this, a 404 still ends as CURLE_OK, and only `on_header` tells the caller of it.
    if (request.fail_on_status) {
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    }
    if (request.announced_limit != 0) {
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.announced_limit));
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) {
        return {};
    }
    // `detail` starts zeroed, so an empty first byte means libcurl wrote no specific text and the
    // code's general description is used.
    return {failure_of(result), detail[0] != '\0' ? std::string(detail.data()) : curl_easy_strerror(result)};
}

void init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

}  // namespace http
