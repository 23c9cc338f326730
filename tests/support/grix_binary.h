// Runs the built grix as a user would.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

// The arguments follow the program's path.
RunResult exec_grix(const std::vector<std::string>& args, const RunOptions& options = {});

// The arguments as one line, for naming the failing case in a message.
std::string command_line(const std::vector<std::string>& args);

// The environment most runs want: no terminal involved.
RunOptions without_terminal();
