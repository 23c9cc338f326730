// Runs programs as a user would, each in a process group of its own, with
// standard output and error captured.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.h"

struct RunResult {
    int status = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;    // the signal that ended it, if any
    bool timed_out = false;  // killed at its time limit
    // Processes of its group still alive when it ended (a download child
    // that outlived grix); they are killed before the result is returned.
    bool left_children = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::string> input;  // standard input; /dev/null when absent
    // Standard input from this descriptor instead (the caller keeps it).
    int stdin_fd = -1;
    bool close_stdin = false;
    // Signal state the program inherits, as a shell's trap or a parent's
    // mask would leave it.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    bool close_stdout = false;
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // The whole process group is killed after this long; only a guard
    // against a hang, far above any honest run.
    std::chrono::seconds time_limit{300};
    // No file the program writes may grow past this (RLIMIT_FSIZE; 0: no
    // limit), so a regression that lifts an output bound fails its test
    // instead of filling the disk. Far above any honest run.
    unsigned long long file_size_limit = 1ull << 30;
};

// A program left running while the test looks at it. Whatever of its group
// is still alive when the object goes is killed.
class StartedProcess {
public:
    // argv[0] is the path of the program.
    StartedProcess(const std::vector<std::string>& argv, const RunOptions& options = {});
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What it has written so far.
    std::string out() const { return read_file(dir_.file("stdout")); }
    std::string err() const { return read_file(dir_.file("stderr")); }
    // Waits for the end, at most the time limit of its options.
    RunResult wait();

private:
    TempDir dir_;
    std::chrono::seconds time_limit_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs the program to its end; argv[0] is its path.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Every program of that name on PATH, in the order a shell tries them.
std::vector<std::string> programs_on_path(const std::string& name);
// The one a shell would run.
std::optional<std::string> find_program(const std::string& name);
