/*
 * Serves canned HTTP replies over loopback to a client under test, and offers two ports that do
 * not accept connections. The constructor binds and listens before it starts the thread, so a
 * client can connect as soon as the object exists. The thread runs serve, which accepts one
 * connection, lets answer handle it to the end and closes it. The test and that thread share the
 * flags and the list of paths under one mutex; changed_ signals a held request, a release or the
 * stop.
 */
#include "support/http_server.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// No connection may keep the server busy longer than this.
constexpr auto connection_limit = std::chrono::seconds(20);

// Port 0 lets the kernel pick a free port, which getsockname then reads back for the caller. The
// returned descriptor is bound but not yet listening, and the caller has to close it.
int bound_loopback_socket(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind on loopback failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

std::string head(const std::string& status, std::size_t length, const std::string& extra = "")
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
           "Connection: close\r\n\r\n";
}

// Reads the request head; an empty result means the client gave up or was too slow.
std::string read_request(int connection)
{
    // The deadline covers the whole head, not each read: every turn polls only for the time left,
    // so a client sending a byte now and then still runs out after five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{connection, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "";
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

void send_all(int connection, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take fewer bytes than offered, hence the loop. Without MSG_NOSIGNAL a
        // client that has hung up would raise SIGPIPE and end the test process.
        const ssize_t n = send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

HttpReply http_ok(const Bytes& body)
{
    return {head("200 OK", body.size(), "Content-Type: image/jpeg\r\n") + std::string(body.begin(), body.end())};
}

HttpReply http_redirect(const std::string& location)
{
    return {head("302 Found", 0, "Location: " + location + "\r\n")};
}

// The caller keeps `sent` at or below the body's size, since it is used as an offset into the
// body.
HttpReply http_truncated(const Bytes& body, std::size_t sent)
{
    return {head("200 OK", body.size(), "Content-Type: image/jpeg\r\n") +
            std::string(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(sent))};
}

std::string http_head(std::size_t length)
{
    return head("200 OK", length, "Content-Type: image/jpeg\r\n");
}

HttpServer::HttpServer(std::map<std::string, HttpReply> routes) : routes_(std::move(routes))
{
    listener_ = bound_loopback_socket(&port_);
    if (listen(listener_, 16) != 0) {
        close(listener_);
        throw std::runtime_error("listen failed");
    }
    thread_ = std::thread([this] { serve(); });
}

// The flag is set under the mutex and then announced, which wakes a held reply; the listener is
// closed only after the join, because the thread polls it until then.
HttpServer::~HttpServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    close(listener_);
}

std::string HttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The flag is not reset, so once one request has been held, later calls return true at once.
bool HttpServer::wait_for_held_request(std::chrono::seconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_request_; });
}

// This also holds for later requests: released_ stays set, so a held reply requested afterwards
// goes out without waiting.
void HttpServer::release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> HttpServer::requested_paths() const
{
    std::lock_guard lock(mutex_);
    return paths_;
}

void HttpServer::serve()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        // The short timeout bounds how long an idle server takes to notice stopping_, as the
        // destructor's notification does not interrupt poll.
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        close(connection);
    }
}

void HttpServer::answer(int connection)
{
    const std::string request = read_request(connection);
    // The path is what lies between the first two spaces: "GET /a.jpg HTTP/1.1" gives "/a.jpg". An
    // empty request has no space and is dropped without being recorded.
    const std::size_t start = request.find(' ');
    const std::size_t end = request.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos)
        return;
    const std::string path = request.substr(start + 1, end - start - 1);

    const auto route = routes_.find(path);
    const HttpReply reply = route != routes_.end() ? route->second : HttpReply{head("404 Not Found", 9) + "not found"};
    {
        std::unique_lock lock(mutex_);
        paths_.push_back(path);
        if (reply.held) {
            held_request_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so the test can call release or requested_paths
            // meanwhile. If nobody releases it within the limit, the reply is sent anyway.
            changed_.wait_for(lock, connection_limit, [this] { return released_ || stopping_; });
        }
    }
    // Adding 1 keeps the step above zero and the count within `pieces`: 100 bytes in 4 pieces go
    // out as 26, 26, 26 and 22. Very short replies may need fewer pieces.
    const std::size_t piece = reply.bytes.size() / static_cast<std::size_t>(std::max(reply.pieces, 1)) + 1;
    for (std::size_t done = 0; done < reply.bytes.size(); done += piece) {
        if (done > 0)
            std::this_thread::sleep_for(reply.pause);
        send_all(connection, reply.bytes.substr(done, piece));
    }
    if (reply.keep_open) {
        {
            std::lock_guard lock(mutex_);
            held_request_ = true;
        }
        changed_.notify_all();
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + connection_limit;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if ((released_ && !reply.open_after_release) || stopping_ ||
                    std::chrono::steady_clock::now() >= deadline)
                    break;
            }
            // The short poll returns to the flags every 20 ms. Bytes from the client are read and
            // discarded; a result of zero or less means it is gone, so nothing is left to shut
            // down.
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && recv(connection, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }
    shutdown(connection, SHUT_WR);
    // Closing with the client's bytes unread could reset the connection and
    // lose the reply; wait for the client to hang up first.
    char buffer[4096];
    // The wait ends when the client closes, or after five seconds without a byte from it.
    pollfd p{connection, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
}

UnansweredPort::UnansweredPort()
{
    socket_ = bound_loopback_socket(&port_);
    // A backlog of 0 queues one connection; the ones beyond it fill the
    // queue for certain. Further handshakes are dropped by the kernel.
    if (listen(socket_, 0) != 0)
        throw std::runtime_error("listen failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // The sockets are non-blocking because a connect whose handshake gets no answer would
    // otherwise stall the constructor. They stay open until the destructor, since closing them
    // would give up their places in the queue.
    for (int i = 0; i < 3; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued_.push_back(client);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UnansweredPort::~UnansweredPort()
{
    for (int client : queued_)
        close(client);
    close(socket_);
}

RefusingPort::RefusingPort()
{
    socket_ = bound_loopback_socket(&port_);
}

RefusingPort::~RefusingPort()
{
    close(socket_);
}
