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

// One case of a memory-cap table: with no refusal the run converted without
// a word; else it wrote nothing, ended with status 1 and said a message that
// starts with `refusal` and ends by naming the --max-memory limit.
void expect_capped_or_converted(const RunResult& r, const std::vector<std::string>& args, const std::string& refusal);
