/*
 * Runs the grix binary once, from start to collected result, in a single call. The parent writes
 * the input to a temporary directory and forks; the child applies the options to itself and
 * executes the program. The parent then polls until the end or the watchdog, deals with what is
 * left of the process group, and reads the output back before the directory goes.
 */
#include "support/run_grix.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/jpeg_fixture.h"

RunOptions without_terminal()
{
    RunOptions options;
    // nullopt makes the child unset the variable, so a terminal type or size from the shell
    // running the tests can't reach the program.
    options.env["TERM"] = std::nullopt;
    options.env["COLUMNS"] = std::nullopt;
    options.env["LINES"] = std::nullopt;
    return options;
}

std::string command_line(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += a + " ";
    return text;
}

RunResult run_grix(const std::vector<std::string>& args, const RunOptions& options)
{
    TempDir dir;
    const std::string in_path = dir.write("stdin", options.input.value_or(""));
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");

    std::vector<char*> argv;
    std::vector<std::string> storage = args;
    // The program goes in before any pointer is taken, because the insertion moves the strings.
    storage.insert(storage.begin(), options.program);
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        // Applied in the child, so the test's own environment stays as it was.
        for (const auto& [name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        const int in = open(options.input ? in_path.c_str() : "/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When the test itself runs without standard streams, open() may hand
        // out 0, 1 or 2; close only what is not one of the three.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2)
                close(fd);
        // Closed only after the dup2 calls, which would otherwise open the descriptor again.
        if (options.close_stdin)
            close(0);
        if (options.close_stdout)
            close(1);
        // execv takes the path as given, without a PATH search, and returns only on failure, which
        // then shows as status 127.
        execv(argv[0], argv.data());
        _exit(127);
    }

    // Set on both sides, so the group exists before anyone signals it.
    setpgid(pid, pid);
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.watchdog_seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            // Killing the group takes the program's children along; the blocking waitpid then
            // fetches the final status, here signal 9.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A download child may outlive grix by a moment, once its reader is
    // gone; one still there after a few seconds is left running.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Probes the group with signal 0 every 5 ms for up to 3 seconds. If members remain, the result
    // records it and they are killed.
    while (!result.timed_out && kill(-pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= grace) {
            result.left_children = true;
            kill(-pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}
