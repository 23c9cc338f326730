// Runs the built grix binary as a user would and captures what it did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;    // the signal that ended it, if any
    bool timed_out = false;  // killed by the watchdog
    // Processes of its group still alive when it ended (a download child
    // that outlived grix); they are killed before the result is returned.
    bool left_children = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::string> input;  // standard input; /dev/null when absent
    bool close_stdin = false;
    bool close_stdout = false;
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string program = GRIX_BINARY;
    // The whole process group is killed after this long; only a guard
    // against a hang, far above any honest run.
    int watchdog_seconds = 300;
};

RunResult run_grix(const std::vector<std::string>& args, const RunOptions& options = {});

// The arguments as one line, for naming the failing case in a message.
std::string command_line(const std::vector<std::string>& args);

// The environment most tests want: no terminal involved.
RunOptions without_terminal();
