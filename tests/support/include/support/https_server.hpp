// An HTTPS file server on 127.0.0.1 for tests of code that downloads over TLS:
// `openssl s_server -WWW` serving the files below its folder, with a certificate made
// for 127.0.0.1 at start (trusted by a client given `ca_file()`, by nobody else).
// Its replies carry no Content-Length.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class HttpsFileServer {
public:
    // Starts the server; `started()` is false when openssl is missing or did not start.
    // With `connections`, the server ends after that many.
    explicit HttpsFileServer(std::optional<int> connections = std::nullopt) {
        using namespace std::chrono_literals;
        Child make_cert(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
             "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            dir_.path());
        if (!make_cert.started() || make_cert.wait() != 0) {
            return;
        }
        std::vector<std::string> args = {"openssl",  "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         "cert.pem", "-key",     "key.pem", "-WWW"};
        if (connections) {
            args.insert(args.end(), {"-naccept", std::to_string(*connections)});
        }
        server_ = std::make_unique<Child>(args, dir_.path());
        if (!server_->started()) {
            return;
        }
        std::optional<std::string> accept;
        while ((accept = server_->read_line(10s)) && !accept->starts_with("ACCEPT")) {
        }
        if (accept) {
            origin_ = "https://" + accept->substr(accept->find(' ') + 1);
        }
    }

    bool started() const { return !origin_.empty(); }
    // "https://127.0.0.1:<port>"; a file at folder()/a/b is served as origin() + "/a/b".
    const std::string& origin() const { return origin_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }

private:
    TempDir dir_;
    std::unique_ptr<Child> server_;
    std::string origin_;
};

}  // namespace test_support
