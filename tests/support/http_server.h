// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, run in a
// thread of the test process. It answers one connection at a time from a
// fixed table of replies; unknown paths get a 404.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/jpeg_fixture.h"

struct HttpReply {
    std::string bytes;          // status line, headers and body, sent as they are
    bool held = false;          // sent only after release()
    // After the bytes the connection stays open, silent, until release()
    // or until the client hangs up.
    bool keep_open = false;
    // With keep_open: release() ends the wait for a held reply but not the
    // open connection after it.
    bool open_after_release = false;
    // The bytes go out in this many pieces, `pause` apart.
    int pieces = 1;
    std::chrono::milliseconds pause{0};
};

HttpReply http_ok(const Bytes& body);
HttpReply http_redirect(const std::string& location);
// Announces the whole body but sends only its first `sent` bytes, then hangs up.
HttpReply http_truncated(const Bytes& body, std::size_t sent);
// A 200 head announcing `length` bytes of body, without the body.
std::string http_head(std::size_t length);

class HttpServer {
public:
    explicit HttpServer(std::map<std::string, HttpReply> routes);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string url(const std::string& path) const;
    // Waits until a request for a held reply has come in, or the bytes of a
    // kept-open one have gone out.
    bool wait_for_held_request(std::chrono::seconds timeout);
    void release();
    std::vector<std::string> requested_paths() const;

private:
    void serve();
    void answer(int connection);

    std::map<std::string, HttpReply> routes_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool held_request_ = false;
    bool released_ = false;
    std::vector<std::string> paths_;
    std::thread thread_;
};

// A loopback port whose listener never accepts and whose queue of
// connections is full, so a new connection to it never completes.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int port() const { return port_; }

private:
    int socket_ = -1;
    std::vector<int> queued_;
    int port_ = 0;
};

// A loopback port with a socket bound to it but not listening, so every
// connection to it is refused for as long as the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};
