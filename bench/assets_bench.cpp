// Fetcher overhead: a few hundred small files fetched from a local folder, from a
// loopback server (a fresh connection each, no cache), and from the cache, against
// reading the same files with plain file I/O. Compare the per-file times for the ratio.
#include "data/assets/assets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
// Each benchmark goes through all the files once per iteration and reports iterations * FILES
// items, which makes their per-file figures comparable.
constexpr int FILES = 300;
constexpr std::size_t FILE_SIZE = 4096;

// Serves both as the path below the folder and as the end of the URL: 7 gives
// world/doodads/d007.m2.
std::string file_name(int i) { return fmt::format("world/doodads/d{:03}.m2", i); }

// The files, written once into a temporary folder.
const fs::path& folder() {
    // The initializer runs on the first call only; later calls return the same path.
    static const fs::path root = [] {
        // The process id keeps runs at the same time out of each other's folders.
        fs::path dir = fs::temp_directory_path() / fmt::format("velmora-assets-bench-{}", ::getpid());
        for (int i = 0; i < FILES; ++i) {
            fs::create_directories((dir / file_name(i)).parent_path());
            std::ofstream out(dir / file_name(i), std::ios::binary);
            // One letter fills a whole file, and the letters repeat after 26: file 27 is all 'b'.
            std::string body(FILE_SIZE, static_cast<char>('a' + i % 26));
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        return dir;
    }();
    return root;
}

// Serves the folder's files on 127.0.0.1, one connection at a time, until destroyed.
class LoopbackServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket already listens when the constructor returns, so a client may connect at once, even
    // before the thread first polls.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, since run() uses listener_.
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the thread must see the flag and end before its listening socket is
    // closed. An idle server notices within about 50 ms, the poll timeout.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // The "/files" part is what run() searches for to find the name.
    std::string base() const { return fmt::format("http://127.0.0.1:{}/files", port_); }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The timeout brings the loop back to check stop_ even when nobody connects; a timeout
            // and an error are treated alike.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            // A request may arrive in several pieces, so it is gathered until the blank line that
            // ends the headers, or until the peer closes or the read fails.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // The searched text is 8 characters long. In "GET /files/world/doodads/d007.m2
            // HTTP/1.1" it is found at 3, so the name starts at 11 and runs to the next space.
            std::size_t start = request.find(" /files/") + 8;
            std::string name = request.substr(start, request.find(' ', start) - start);
            std::ifstream in(folder() / name, std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // One reply per connection: the header announces the close that follows, so the next
            // fetch has to connect again.
            std::string reply = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the server's thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The baseline: path building, opening, the size lookup, the allocation and the read are all
// timed.
void BM_PlainFileRead(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            fs::path path = folder() / file_name(i);
            std::ifstream in(path, std::ios::binary);
            std::vector<char> bytes(fs::file_size(path));
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}

void BM_FetchFromFolder(benchmark::State& state) {
    std::string root = folder().string();
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            // No cache folder is passed, so the fetch is timed without one.
            auto bytes = assets::detail::fetch_from(root, file_name(i), std::nullopt, {});
            benchmark::DoNotOptimize(bytes->data());
        }
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}

void BM_FetchFromLoopbackServer(benchmark::State& state) {
    // Lives through the whole loop and is stopped on every way out, the early return included.
    LoopbackServer server;
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            auto bytes = assets::detail::fetch_from(server.base(), file_name(i), std::nullopt, {});
            if (!bytes) {
                state.SkipWithError(bytes.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(bytes->data());
        }
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}

void BM_FetchFromCache(benchmark::State& state) {
    LoopbackServer server;
    // Lies beside the files' folder, not in it, so the removal in main does not cover it and this
    // benchmark deletes it itself.
    fs::path cache = folder().parent_path() / fmt::format("velmora-assets-bench-cache-{}", ::getpid());
    for (int i = 0; i < FILES; ++i) {
        (void)assets::detail::fetch_from(server.base(), file_name(i), cache, {});  // fill it
    }
    // The cache was filled above, outside the timing, so the downloads that fill it are not
    // measured.
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            auto bytes = assets::detail::fetch_from(server.base(), file_name(i), cache, {});
            benchmark::DoNotOptimize(bytes->data());
        }
    }
    state.SetItemsProcessed(state.iterations() * FILES);
    fs::remove_all(cache);
}

BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchFromFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchFromCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchFromLoopbackServer)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because there is work to do before and after the runs:
// redirecting stderr, setting up HTTP and deleting the files.
int main(int argc, char** argv) {
    // The fetcher's one line per file would drown the table.
    std::freopen("/dev/null", "w", stderr);
    assets::init_http();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only after the last benchmark, as they all use this folder.
    fs::remove_all(folder());
    return 0;
}
