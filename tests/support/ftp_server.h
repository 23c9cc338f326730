// An anonymous, read-only FTP server on 127.0.0.1 with an ephemeral port,
// run by python3 with pyftpdlib as a child of the test process.
#pragma once

#include <optional>
#include <string>

#include "support/process.h"

// The first python3 on PATH that can import pyftpdlib.
std::optional<std::string> find_pyftpdlib_python();

class FtpServer {
public:
    // Serves the files of `root`; stops by itself after a minute at most.
    FtpServer(const std::string& python, const std::string& root);

    std::string url(const std::string& name) const;

private:
    StartedProcess server_;
    int port_ = 0;
};
