/*
 * Fetches a response body into memory under a size limit, and prints messages with their control
 * characters made visible. The fetch hands the shared client a handler that gathers the pieces and
 * reports progress to the listener: the length once, then each piece's size. Whatever goes wrong
 * comes back as one error text.
 */
#include "update/http.hpp"

#include <fmt/format.h>

#include "data/http/http.hpp"
#include "base/text.hpp"

namespace update::http {
namespace {

std::string too_large(std::uint64_t limit) {
    return fmt::format("the response body is larger than the limit of {} bytes", limit);
}

}  // namespace

tl::expected<Bytes, Error> get(const Request& request, const Listener& listener) {
    Bytes body;
    bool length_told = false;
    std::string body_error;  // a failure of our own while reading the body

    ::http::Handlers handlers;
    handlers.on_body = [&](std::span<const std::uint8_t> piece, std::uint64_t announced) {
        if (!length_told) {
            length_told = true;
            if (listener.on_length) {
                listener.on_length(announced);
            }
        }
        // Tested before the piece is added, so the body never grows past the limit: with a limit
        // of 10 and 8 bytes held, a piece of 3 is refused and a piece of 2 still fits. The reason
        // is kept in body_error, as the handler itself can only return false.
        if (body.size() + piece.size() > request.body_limit) {
            body_error = too_large(request.body_limit);
            return false;
        }
        body.insert(body.end(), piece.begin(), piece.end());
        if (listener.on_piece) {
            listener.on_piece(piece.size());
        }
        return true;
    };

    ::http::Request client;
    client.url = request.url;
    client.protocols = request.protocols;
    client.connect_timeout = request.connect_timeout;
    client.total_timeout = request.total_timeout;
    client.ca_file = request.ca_file;
    client.fail_on_status = true;
    // A body announced as too large is refused before it is read.
    client.announced_limit = request.body_limit;
    ::http::Outcome outcome = ::http::get(client, handlers);
    // The client can refuse an announced length before the handler has run, so the message is
    // filled in here.
    if (outcome.failure == ::http::Failure::TooLarge && body_error.empty()) {
        body_error = too_large(request.body_limit);
    }
    // Comes before the client's own failure, so that the more exact message wins.
    if (!body_error.empty()) {
        return tl::unexpected(body_error);
    }
    if (outcome.failure != ::http::Failure::None) {
        return tl::unexpected(outcome.message);
    }
    if (!length_told && listener.on_length) {
        listener.on_length(0);  // an empty body: nothing was announced that matters
    }
    return body;
}

void print_line(const std::string& line) { text::print_line(detail::printable(line)); }

}  // namespace update::http

namespace update::detail {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the sequence; 0 marks a continuation byte with no
        // lead, which is escaped below.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        std::string_view piece = text.substr(i, length);
        // Covers the ASCII controls and U+0080 to U+009F, which UTF-8 writes as 0xC2 and a byte
        // below 0xA0. The bytes C2 85 come out as \xc2\x85: the first is escaped here, the second
        // on the next round as a stray continuation byte.
        bool control = lead < 0x20 || lead == 0x7F ||
                       (lead == 0xC2 && piece.size() == 2 && static_cast<unsigned char>(piece[1]) < 0xA0);
        if (!control && length == 1) {
            out += text[i++];
            continue;
        }
        // substr() cuts the piece short at the end of the text, so the size test catches a
        // sequence that breaks off there.
        if (!control && length > 1 && piece.size() == length && text::is_utf8(piece)) {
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
