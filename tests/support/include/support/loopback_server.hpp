// A plain HTTP server on 127.0.0.1 that answers fixed replies, for tests of code
// that downloads: a real peer, never beyond this machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// How the server answers one request target.
struct Reply {
    int status = 200;
    Bytes body;
    bool stall_before_reply = false;  // accept, read the request, then say nothing
    std::size_t stall_after = SIZE_MAX;  // send headers and this many body bytes, then stall
    std::size_t piece = SIZE_MAX;  // send the body in pieces of this size ...
    std::chrono::milliseconds pause{0};  // ... with this pause between them
    std::string location = "";  // sent as a Location header when set
};

// Serves fixed replies on 127.0.0.1 from a thread, one thread per connection. Unknown
// targets get 404. Stops when destroyed, or by itself after `lifetime`; stalled
// connections are released when it stops.
class LoopbackServer {
public:
    explicit LoopbackServer(std::map<std::string, Reply> replies, std::chrono::seconds lifetime = 60s)
        : replies_(std::move(replies)), deadline_(std::chrono::steady_clock::now() + lifetime) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback server could not listen");
        }
        port_ = ntohs(address.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        accept_thread_.join();
        for (auto& t : connections_) {
            t.join();
        }
        ::close(listener_);
    }

    std::string base() const { return fmt::format("http://127.0.0.1:{}/files", port_); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stop_ || std::chrono::steady_clock::now() > deadline_;
    }
    // Waits up to `time`; false when the server is stopping.
    bool wait_for(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return !stopped_.wait_for(lock, time,
                                  [this] { return stop_ || std::chrono::steady_clock::now() > deadline_; });
    }

    void accept_loop() {
        while (!stopping()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections_.emplace_back([this, fd] { serve(fd); });
            }
        }
    }

    static bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
            if (put <= 0) {
                return false;
            }
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    void serve(int fd) {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t start = request.find(' ') + 1;
        std::string target = request.substr(start, request.find(' ', start) - start);
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            auto found = replies_.find(target);
            reply = found != replies_.end() ? found->second : Reply{404, to_bytes("not here")};
        }
        if (reply.stall_before_reply) {
            wait_for(60s);
            ::close(fd);
            return;
        }
        std::string location = reply.location.empty() ? "" : "Location: " + reply.location + "\r\n";
        std::string head =
            fmt::format("HTTP/1.1 {} Reply\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n",
                        reply.status, location, reply.body.size());
        send_all(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
        std::size_t sent = 0;
        while (sent < reply.body.size()) {
            if (sent >= reply.stall_after) {
                wait_for(60s);
                break;
            }
            std::size_t n = std::min({reply.piece, reply.body.size() - sent, reply.stall_after - sent});
            if (!send_all(fd, reply.body.data() + sent, n)) {
                break;
            }
            sent += n;
            if (reply.pause.count() > 0 && sent < reply.body.size() && !wait_for(reply.pause)) {
                break;
            }
        }
        ::close(fd);
    }

    std::map<std::string, Reply> replies_;
    std::chrono::steady_clock::time_point deadline_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::vector<std::string> targets_;
    std::thread accept_thread_;
    std::vector<std::thread> connections_;  // touched by the accept thread only, until the join
};

}  // namespace test_support
