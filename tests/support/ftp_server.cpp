/*
 * Runs a small Python FTP server as a child process and learns its port from the first line it
 * prints. The script binds port 0, so the system picks a free one. The constructor waits for that
 * line, and url() then builds addresses with the port.
 */
#include "support/ftp_server.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

// Prints the port it listens on, then serves until it is killed or its
// minute is up.
constexpr char server_script[] = R"(
import sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
end = time.monotonic() + 60
while time.monotonic() < end:
    server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
server.close_all()
)";

}  // namespace

std::optional<std::string> find_pyftpdlib_python()
{
    // A python3 found earlier on PATH may lack the module, so each is tried by importing it.
    for (const std::string& python : programs_on_path("python3"))
        if (run_process({python, "-c", "import pyftpdlib"}).status == 0)
            return python;
    return std::nullopt;
}

FtpServer::FtpServer(const std::string& python, const std::string& root)
    : server_({python, "-c", server_script, root})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line = server_.out();
    // Waits for the newline, not just for digits: a port read halfway would parse as a wrong
    // number.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line = server_.out();
    }
    // Text without a number gives 0, so a child that printed nothing in time ends in the
    // exception.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error("the FTP server did not start");
}

std::string FtpServer::url(const std::string& name) const
{
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + name;
}
