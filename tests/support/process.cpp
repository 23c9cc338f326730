/*
 * Starts a program in a process group of its own and collects what it did. The constructor
 * prepares files, arguments and environment, then forks; the child rewires its descriptors and
 * signals and executes the program. wait() polls for the end, clears up the group and reads the
 * captured files, while the destructor kills a program nobody waited for. Both share pid_ and
 * reaped_, which records that the child was collected.
 */
#include "support/process.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The test's own environment with the options' changes made.
std::vector<std::string> environment(const RunOptions& options)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Names the options mention are dropped here whether they are set or removed, so a new
        // value replaces the old one instead of standing beside it. "TERM=xterm" is looked up as
        // "TERM".
        if (!options.env.contains(name))
            env.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    // The pointers borrow from the strings, which must stay alive and unchanged until execve. The
    // closing null is how execve finds the end.
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

StartedProcess::StartedProcess(const std::vector<std::string>& argv, const RunOptions& options)
    : time_limit_(options.time_limit)
{
    const std::string in_path = options.input ? dir_.write("stdin", *options.input) : "/dev/null";
    const std::string out_path = dir_.file("stdout");
    const std::string err_path = dir_.file("stderr");
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment(options);
    // Everything the child needs is made before the fork: a test with
    // threads (a server) leaves the child nothing safe but system calls.
    const std::vector<char*> arg_pointers = pointers(args);
    const std::vector<char*> env_pointers = pointers(env);

    // Output still buffered at the fork would be copied into the child, so it is flushed first.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When the test itself runs without standard streams, open() may hand
        // out 0, 1 or 2; close only what is not one of the three.
        dup2(options.stdin_fd >= 0 ? options.stdin_fd : in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2)
                close(fd);
        if (options.stdin_fd > 2)
            close(options.stdin_fd);
        if (options.close_stdin)
            close(0);
        // SIG_SETMASK replaces the mask inherited from the test, so exactly the listed signals are
        // blocked. Blocked and ignored signals stay so across execve.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : options.blocked_signals)
            sigaddset(&blocked, sig);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        for (int sig : options.ignored_signals)
            signal(sig, SIG_IGN);
        if (options.close_stdout)
            close(1);
        // Set just before execve, and it also bounds the captured stdout and stderr, since those
        // are regular files.
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        // execve returns only on failure. _exit skips the test's own exit handlers, and 127 is the
        // status shells use for a command not found.
        _exit(127);
    }
    // Set on both sides, so the group exists before anyone signals it.
    setpgid(pid_, pid_);
}

StartedProcess::~StartedProcess()
{
    if (reaped_)
        return;
    // The negative pid addresses the whole group. The waitpid then collects the killed child so no
    // zombie stays, and dir_ is removed only after this body.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

RunResult StartedProcess::wait()
{
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    // With WNOHANG, 0 means still running, so the loop checks the deadline about every 5 ms.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // From here the pid may be reused, so the destructor must not signal it.
    reaped_ = true;
    // A download child may outlive grix by a moment, once its reader is
    // gone; one still there after a few seconds is left running.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Signal 0 delivers nothing and only tells whether the group still has members. After a
    // timeout the group was already killed, so this is skipped.
    while (!result.timed_out && kill(-pid_, 0) == 0) {
        if (std::chrono::steady_clock::now() >= grace) {
            result.left_children = true;
            kill(-pid_, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = out();
    result.err = err();
    return result;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options)
{
    return StartedProcess(argv, options).wait();
}

std::vector<std::string> programs_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::vector<std::string> found;
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then
        // ".", then /bin.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            found.push_back(candidate);
    }
    return found;
}

std::optional<std::string> find_program(const std::string& name)
{
    const std::vector<std::string> found = programs_on_path(name);
    if (found.empty())
        return std::nullopt;
    return found.front();
}
