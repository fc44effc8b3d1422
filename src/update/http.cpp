#include "update/http.hpp"

#include <array>
#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "data/assets.hpp"

namespace update::http {
namespace {

constexpr long READ_PIECE = 64 * 1024;  // the largest piece the client hands over at once
constexpr long MAX_REDIRECTS = 10;

struct Transfer {
    CURL* curl = nullptr;
    const Listener* listener = nullptr;
    std::uint64_t body_limit = 0;
    bool length_told = false;
    Bytes body;
    std::string body_error;  // a failure of our own while reading the body
};

std::string too_large(std::uint64_t limit) {
    return fmt::format("the response body is larger than the limit of {} bytes", limit);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!transfer.length_told) {
        transfer.length_told = true;
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (transfer.listener->on_length) {
            transfer.listener->on_length(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        }
    }
    if (transfer.body.size() + n > transfer.body_limit) {
        transfer.body_error = too_large(transfer.body_limit);
        return 0;
    }
    transfer.body.insert(transfer.body.end(), data, data + n);
    if (transfer.listener->on_piece) {
        transfer.listener->on_piece(n);
    }
    return n;
}

}  // namespace

tl::expected<Bytes, Error> get(const Request& request, const Listener& listener) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        return tl::unexpected(Error("the HTTP client could not be created"));
    }
    CURL* c = handle.get();
    Transfer transfer;
    transfer.curl = c;
    transfer.listener = &listener;
    transfer.body_limit = request.body_limit;
    std::array<char, CURL_ERROR_SIZE> detail{};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, READ_PIECE);
    // A body announced as too large is refused before it is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode result = curl_easy_perform(c);
    if (result == CURLE_FILESIZE_EXCEEDED && transfer.body_error.empty()) {
        transfer.body_error = too_large(request.body_limit);  // announced as too large
    }
    if (!transfer.body_error.empty()) {
        return tl::unexpected(transfer.body_error);
    }
    if (result != CURLE_OK) {
        return tl::unexpected(Error(detail[0] != '\0' ? detail.data() : curl_easy_strerror(result)));
    }
    if (!transfer.length_told && listener.on_length) {
        listener.on_length(0);  // an empty body: nothing was announced that matters
    }
    return std::move(transfer.body);
}

void print_line(const std::string& line) {
    std::string whole = detail::printable(line) + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace update::http

namespace update::detail {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        std::string_view piece = text.substr(i, length);
        bool control = lead < 0x20 || lead == 0x7F ||
                       (lead == 0xC2 && piece.size() == 2 && static_cast<unsigned char>(piece[1]) < 0xA0);
        if (!control && length == 1) {
            out += text[i++];
            continue;
        }
        if (!control && length > 1 && piece.size() == length && assets::is_valid_utf8(piece)) {
            out += piece;
            i += length;
            continue;
        }
        // One byte at a time: a C1 control or a broken sequence shows every byte.
        switch (lead) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", lead); break;
        }
        ++i;
    }
    return out;
}

}  // namespace update::detail
