// The download child and the streams around it, under servers that never
// hang up and a grix that is killed or fails halfway.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "input/url_fetch.h"
#include "support/grix_binary.h"
#include "support/http_server.h"
#include "support/jpeg_fixture.h"

namespace {

using std::chrono::seconds;

RunOptions limited(seconds limit)
{
    RunOptions options = without_terminal();
    options.time_limit = limit;
    return options;
}

std::vector<std::string> grix_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {GRIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The download child of a running grix, -1 when there is none yet.
pid_t child_of(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream children(path);
    pid_t child = -1;
    children >> child;
    return child;
}

pid_t wait_for_child(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    pid_t child;
    while ((child = child_of(pid)) < 0 && std::chrono::steady_clock::now() < deadline)
        usleep(5000);
    return child;
}

// The state letter of /proc/PID/stat (R, S, T, Z, ...); 0 when it is gone.
char proc_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(')');
    return !stat || name_end == std::string::npos || name_end + 2 >= text.size() ? 0 : text[name_end + 2];
}

// Gone, or dead and waiting to be collected: an orphan is collected by
// the system's first process, which may take its time.
bool ends_within(pid_t pid, seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char state = proc_state(pid);
        if (state == 0 || state == 'Z' || state == 'X')
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(5000);
    }
}

// fd number -> what it leads to.
std::vector<std::pair<int, std::string>> open_descriptors(pid_t pid)
{
    std::vector<std::pair<int, std::string>> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(dir.c_str());
    if (!listing)
        return found;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target);
        found.emplace_back(std::stoi(entry->d_name), std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    closedir(listing);
    return found;
}

class ProcessGuard : public ::testing::Test {
protected:
    TempDir dir;
    const Bytes white = gray_jpeg(4, 4, 255);  // "MM\n" at --size=2x1
    const std::string black = dir.write("black.jpg", solid_jpeg(4, 4, 0, 0, 0));
};

// The server has sent a whole image and keeps the connection open: the
// picture must come out and the next source be read.
TEST_F(ProcessGuard, ServerThatKeepsTheConnectionOpenAfterTheImage)
{
    const std::string image(white.begin(), white.end());
    HttpReply padded = {http_head(image.size() + 5000) + image + std::string(5000, '\0')};
    HttpReply padded_open = padded;
    padded_open.keep_open = true;
    HttpReply longer = {http_head(image.size() + 100000) + image};
    longer.keep_open = true;
    HttpReply padding_only_open = {http_head(image.size() + 100000) + image + std::string(70000, '\0')};
    padding_only_open.keep_open = true;
    const struct {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"padding, then the end", padded},
        {"padding, connection kept open", padded_open},
        {"Content-Length beyond the body", longer},
        {"more padding than a pipe holds, kept open", padding_only_open},
    };
    for (const auto& c : cases) {
        HttpServer server({{"/a.jpg", c.reply}});
        for (const char* output : {"-", "file"}) {
            const std::string out_path = dir.file("out.txt");
            std::vector<std::string> args = {"--size=2x1", server.url("/a.jpg"), black};
            if (std::string(output) == "file")
                args.insert(args.begin(), "--output=" + out_path);
            const auto started = std::chrono::steady_clock::now();
            const RunResult r = exec_grix(args, limited(seconds(15)));
            const std::string out = std::string(output) == "file" ? read_file(out_path) : r.out;
            EXPECT_FALSE(r.timed_out) << c.name << ", " << output;
            EXPECT_FALSE(r.left_children) << c.name << ", " << output;
            EXPECT_EQ(r.status, 0) << c.name << ", " << output << ": " << r.err;
            EXPECT_EQ(out, "MM\n  \n") << c.name << ", " << output;
            EXPECT_EQ(r.err, "") << c.name << ", " << output;
            // Far below the server's own limit of 20 s.
            EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10)) << c.name << ", " << output;
        }
    }
}

// However grix ends while a download is going, the download ends too.
TEST_F(ProcessGuard, ChildEndsWithGrix)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        HttpReply silent = http_ok(white);
        silent.held = true;
        HttpServer server({{"/silent.jpg", silent}});
        StartedProcess grix(grix_argv({"--size=2x1", server.url("/silent.jpg")}), limited(seconds(15)));
        ASSERT_TRUE(server.wait_for_held_request(seconds(10))) << signal;
        const pid_t child = child_of(grix.pid());
        ASSERT_GT(child, 0) << signal;
        kill(grix.pid(), signal);  // grix alone, not its group
        EXPECT_TRUE(ends_within(child, seconds(5))) << "signal " << signal;
        EXPECT_EQ(grix.wait().signal, signal);
        server.release();
    }
}

// A field of /proc/PID/status or /proc/PID/io, such as "SigIgn" or
// "wchar"; empty when the process is gone.
std::string proc_field(pid_t pid, const char* file, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) {
            std::istringstream value(line.substr(name.size() + 1));
            std::string word;
            value >> word;
            return word;
        }
    return "";
}

uint64_t signal_bit(int signal)
{
    return uint64_t{1} << (signal - 1);
}

// grix may inherit signals ignored (a shell's trap) or blocked; its
// download child must not, or the SIGTERM that ends a download it no
// longer needs would never arrive.
TEST_F(ProcessGuard, ChildStartsWithDefaultSignalState)
{
    const std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};
    HttpReply silent = http_ok(white);
    silent.held = true;
    HttpServer server({{"/silent.jpg", silent}});
    RunOptions options = limited(seconds(15));
    options.ignored_signals = signals;
    options.blocked_signals = signals;
    StartedProcess grix(grix_argv({"--size=2x1", server.url("/silent.jpg")}), options);
    ASSERT_TRUE(server.wait_for_held_request(seconds(10)));
    const pid_t child = wait_for_child(grix.pid());
    ASSERT_GT(child, 0);
    const uint64_t ignored = std::stoull(proc_field(child, "status", "SigIgn"), nullptr, 16);
    const uint64_t blocked = std::stoull(proc_field(child, "status", "SigBlk"), nullptr, 16);
    for (const int signal : signals) {
        EXPECT_EQ(ignored & signal_bit(signal), 0u) << "ignored: " << signal;
        EXPECT_EQ(blocked & signal_bit(signal), 0u) << "blocked: " << signal;
    }
    server.release();
    const RunResult r = grix.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MM\n");
}

// Bytes waiting in the download pipe of a running grix, its only pipe;
// -1 when there is none.
long bytes_in_download_pipe(pid_t grix)
{
    for (const auto& [fd, target] : open_descriptors(grix)) {
        if (!target.starts_with("pipe:"))
            continue;
        const int pipe = open(("/proc/" + std::to_string(grix) + "/fd/" + std::to_string(fd)).c_str(),
                              O_RDONLY | O_NONBLOCK);
        int waiting = -1;
        if (pipe >= 0 && ioctl(pipe, FIONREAD, &waiting) != 0)
            waiting = -1;
        if (pipe >= 0)
            close(pipe);
        return waiting;
    }
    return -1;
}

// The image is complete and the server keeps the connection open: grix
// ends its download however it found SIGTERM, and a child that SIGTERM
// cannot end (stopped here) gets SIGKILL after a grace period.
TEST_F(ProcessGuard, DownloadEndsAfterTheImageWhateverTheSignalState)
{
    const std::string image(white.begin(), white.end());
    HttpReply open = {http_head(image.size() + 100000) + image};
    open.keep_open = true;
    open.held = true;
    open.open_after_release = true;
    const struct {
        const char* name;
        std::vector<int> ignored;
        std::vector<int> blocked;
        bool stop_child;
    } cases[] = {
        {"SIGTERM ignored", {SIGTERM}, {}, false},
        {"SIGTERM blocked", {}, {SIGTERM}, false},
        {"SIGTERM ignored and blocked", {SIGTERM}, {SIGTERM}, false},
        {"child stopped", {}, {}, true},
        {"child stopped, SIGTERM ignored", {SIGTERM}, {}, true},
    };
    for (const auto& c : cases) {
        HttpServer server({{"/hold.jpg", open}});
        RunOptions options = limited(seconds(15));
        options.ignored_signals = c.ignored;
        options.blocked_signals = c.blocked;
        const auto started = std::chrono::steady_clock::now();
        StartedProcess grix(grix_argv({"--size=2x1", server.url("/hold.jpg"), black}), options);
        ASSERT_TRUE(server.wait_for_held_request(seconds(10))) << c.name;
        const pid_t child = wait_for_child(grix.pid());
        ASSERT_GT(child, 0) << c.name;
        if (c.stop_child) {
            // grix waits while the whole image goes into its pipe; then the
            // child stops, and grix goes on.
            kill(grix.pid(), SIGSTOP);
            const auto deadline = std::chrono::steady_clock::now() + seconds(10);
            while (proc_state(grix.pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
                usleep(1000);
            server.release();
            while (bytes_in_download_pipe(grix.pid()) < static_cast<long>(image.size()) &&
                   std::chrono::steady_clock::now() < deadline)
                usleep(2000);
            kill(child, SIGSTOP);
            while (proc_state(child) != 'T' && std::chrono::steady_clock::now() < deadline)
                usleep(1000);
            kill(grix.pid(), SIGCONT);
        } else {
            server.release();
        }
        const RunResult r = grix.wait();
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_FALSE(r.left_children) << c.name;
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "MM\n  \n") << c.name;
        // The server holds the connection for 20 s; the grace is 1 s.
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, seconds(10)) << c.name;
        if (c.stop_child) {
            EXPECT_GE(took, download_grace) << c.name << ": the child was not stopped in time";
        }
    }
}

// grix fails on the first bytes while the server still holds the
// connection: a reader of grix's output must see its end at once.
TEST_F(ProcessGuard, FailureDuringADownloadReleasesTheOutput)
{
    // More than the decoder's first block of 4096 bytes, so it has what it
    // needs to fail.
    HttpReply garbage = {http_head(100000) + "garbage" + std::string(5000, 'x')};
    garbage.keep_open = true;
    HttpServer server({{"/garbage", garbage}});
    const std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" | cat; echo \"cat saw the end\"",
                                           GRIX_BINARY, "--size=2x1", server.url("/garbage")};
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run_process(argv, limited(seconds(15)));
    // cat sees the end only once nothing holds grix's output open.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "cat saw the end\n");
    EXPECT_EQ(r.err, "Not a JPEG file: starts with 0x67 0x61\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
}

TEST_F(ProcessGuard, ChildKeepsOnlyItsPipeAndStandardError)
{
    HttpReply silent = http_ok(white);
    silent.held = true;
    HttpServer server({{"/silent.jpg", silent}});
    const std::string out_path = dir.file("out.txt");
    StartedProcess grix(grix_argv({"--size=2x1", "--output=" + out_path, server.url("/silent.jpg")}),
                        limited(seconds(15)));
    ASSERT_TRUE(server.wait_for_held_request(seconds(10)));
    const pid_t child = wait_for_child(grix.pid());
    ASSERT_GT(child, 0);
    const auto descriptors = open_descriptors(child);
    ASSERT_FALSE(descriptors.empty());
    int pipes = 0;
    for (const auto& [fd, target] : descriptors) {
        if (fd == 0 || fd == 1) {
            EXPECT_EQ(target, "/dev/null") << fd;
        } else if (fd != 2) {
            EXPECT_NE(target[0], '/') << fd << " -> " << target;
        }
        pipes += target.starts_with("pipe:") ? 1 : 0;
    }
    EXPECT_EQ(pipes, 1);
    server.release();
    const RunResult r = grix.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out_path), "MM\n");
}

}  // namespace
