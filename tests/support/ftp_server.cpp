#include "support/ftp_server.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the program with its standard output on `out_fd` (or /dev/null) and
// standard error on /dev/null.
pid_t start(const std::vector<std::string>& args, int out_fd)
{
    std::vector<char*> argv;
    std::vector<std::string> storage = args;
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out_fd >= 0 ? out_fd : null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

std::optional<std::string> find_pyftpdlib_python()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string python = (dir.empty() ? "." : dir) + "/python3";
        if (access(python.c_str(), X_OK) != 0)
            continue;
        const pid_t pid = start({python, "-c", "import pyftpdlib"}, -1);
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return python;
    }
    return std::nullopt;
}

FtpServer::FtpServer(const std::string& python, const std::string& root)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = start({python, "-c", server_script, root}, fds[1]);
    close(fds[1]);

    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1)
        line += c;
    close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the FTP server did not start");
    }
}

FtpServer::~FtpServer()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

std::string FtpServer::url(const std::string& name) const
{
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + name;
}
