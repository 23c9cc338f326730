// Runs one command and reports its wall time and peak resident memory.
//
//   measure [--stdout=FILE] COMMAND [ARG...]
//
// Prints "SECONDS CPU_SECONDS MAX_RSS_KIB STDOUT_BYTES" on its standard output
// (wall time, user + system time of the command, its peak resident size and
// the size of FILE) and exits
// with the command's status (128 + signal when it was killed). The command
// gets /dev/null as standard input, and as standard output unless FILE is
// given; its standard error is left alone.
//
// The timing loop lives in a script, but the command is started from this
// small process: on Linux exec keeps the memory high-water mark of the image
// it replaces, so a child forked from an interpreter would report the
// interpreter's peak instead of its own.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* stdout_path = "/dev/null";
    bool counted = false;
    int first = 1;
    if (first < argc && std::strncmp(argv[first], "--stdout=", 9) == 0) {
        stdout_path = argv[first] + 9;
        counted = true;
        ++first;
    }
    if (first >= argc) {
        std::fputs("usage: measure [--stdout=FILE] COMMAND [ARG...]\n", stderr);
        return 2;
    }

    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        std::perror("measure: open");
        return 2;
    }
    std::fflush(nullptr);

    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("measure: wait4");
        return 2;
    }
    const double elapsed = now() - start;

    long long bytes = 0;
    struct stat st{};
    if (counted && fstat(out, &st) == 0)
        bytes = static_cast<long long>(st.st_size);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    std::printf("%.6f %.6f %ld %lld\n", elapsed, cpu, usage.ru_maxrss, bytes);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
