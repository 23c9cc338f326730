#include "input/url_fetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/messages.h"
#include "output/diagnostics.h"

namespace {

constexpr std::string_view url_prefixes[] = {"ftp://", "ftps://", "file://", "http://", "tftp://", "https://"};

// libcurl and the dozens of libraries it pulls in are loaded by the
// download child only: linked into grix they would cost every run, even
// one without a URL, several megabytes and milliseconds of start-up.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Returns the reason when libcurl cannot be used, nullptr when it can.
const char* load_curl(Curl& curl)
{
    void* library = dlopen(GRIX_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return dlerror();
    if (!resolve(library, "curl_global_init", curl.global_init) ||
        !resolve(library, "curl_easy_init", curl.easy_init) ||
        !resolve(library, "curl_easy_setopt", curl.easy_setopt) ||
        !resolve(library, "curl_easy_perform", curl.easy_perform) ||
        !resolve(library, "curl_easy_cleanup", curl.easy_cleanup) ||
        !resolve(library, "curl_easy_strerror", curl.easy_strerror) ||
        !resolve(library, "curl_global_cleanup", curl.global_cleanup))
        return dlerror();
    return nullptr;
}

// Whatever the child holds open keeps its reader from seeing an end: grix's
// standard output or --output= file held by a download would keep `grix URL
// | cat` waiting after grix itself has gone. Standard input and output
// become /dev/null, so a socket never takes their numbers.
void keep_only_pipe_and_stderr(int keep)
{
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    // grix opens 0, 1 and 2 at start-up, so the pipe is above them.
    if (keep > 3 && close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0)
        for (int fd = 3; fd < keep; ++fd)
            close(fd);
    if (close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) != 0) {
        const long limit = sysconf(_SC_OPEN_MAX);
        for (long fd = keep + 1; fd < limit; ++fd)
            close(static_cast<int>(fd));
    }
}

// The child starts with the signal state of a new program: a disposition
// or mask grix inherited (SIGTERM ignored by a shell's trap, say) would
// leave it deaf to the SIGTERM that ends an unfinished download.
void reset_signals()
{
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);  // fails harmlessly for numbers that are no signal
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The child's whole work: one libcurl transfer of `url` into the pipe's
// write end, `sink_fd`.
void download_url_to_pipe(const char* url, int debug, int timeout, int sink_fd, pid_t parent)
{
    reset_signals();
    // However grix ends, even by SIGKILL, its download ends with it. A
    // parent that died before the request took effect shows as a new one.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(1);
    keep_only_pipe_and_stderr(sink_fd);
    std::FILE* sink = fdopen(sink_fd, "wb");
    if (!sink) {
        std::fputs(msg::cannot_open_write_pipe, stderr);
        _exit(1);  // not fail(): exit would write out the parent's buffers again
    }
    // Every chunk goes on as it arrives: a server that sends the image and
    // then nothing more must not leave its last bytes in this buffer.
    std::setvbuf(sink, nullptr, _IONBF, 0);

    Curl curl;
    if (const char* reason = load_curl(curl)) {
        std::fprintf(stderr, msg::download_failed, url, reason);
        std::fclose(sink);
        return;
    }

    curl.global_init(CURL_GLOBAL_ALL);
    CURLcode result = CURLE_FAILED_INIT;
    if (CURL* handle = curl.easy_init()) {
        curl.easy_setopt(handle, CURLOPT_URL, url);
        if (debug)
            curl.easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        // This libcurl follows redirects without end by default; a server
        // that redirects in a loop would keep the download going forever.
        curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 30L);
        if (timeout > 0) {
            // A stall is less than a byte a second for that long (libcurl
            // averages over a few seconds); a slow download that keeps
            // moving is never cut, however long it takes.
            curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
            curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout));
        }
        curl.easy_setopt(handle, CURLOPT_WRITEDATA, sink);
        result = curl.easy_perform(handle);
        curl.easy_cleanup(handle);
    }
    // A write error means the reader has closed its end on purpose (the
    // image was complete or grix is stopping); that is no download failure.
    // The message goes out before the pipe closes, so it precedes whatever
    // the decoder says about the stream.
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
        std::fprintf(stderr, msg::download_failed, url, curl.easy_strerror(result));
    std::fclose(sink);
    curl.global_cleanup();
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_localhost(std::string_view host)
{
    constexpr std::string_view name = "localhost";
    if (host == "127.0.0.1")
        return true;
    if (host.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((host[i] | 0x20) != name[i])
            return false;
    return true;
}

// Works on the text, not on the file system: a/link/../b is a/b even when
// link leads elsewhere, as the URL's reader sees it.
std::string without_dot_segments(std::string_view path)
{
    std::string out;
    std::size_t start = 1;  // past the leading '/'
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            out.erase(out.empty() ? 0 : out.rfind('/'));
            if (last)
                out += '/';
        } else if (segment == ".") {
            if (last)
                out += '/';
        } else {
            out += '/';
            out += segment;
        }
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

// Collects the child if it ends within `limit`; false when it has not.
// A child that cannot be waited for at all counts as collected.
bool reaped_within(pid_t child, std::chrono::milliseconds limit, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const pid_t reaped = waitpid(child, &status, WNOHANG);
        if (reaped == child)
            return true;
        if (reaped < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos || (slash > 0 && !is_localhost(url.substr(0, slash))))
        return std::nullopt;
    const std::string_view raw = url.substr(slash, url.find_first_of("?#") - slash);
    const std::string path = without_dot_segments(raw);

    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool escape = path[i] == '%' && i + 2 < path.size();
        const int high = escape ? hex_digit(path[i + 1]) : -1;
        const int low = escape ? hex_digit(path[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

int looks_like_url(const char* text)
{
    const std::string_view t(text);
    int found = 0;
    for (std::string_view prefix : url_prefixes)
        found |= t.starts_with(prefix) ? 1 : 0;
    return found;
}

UrlStream open_url_stream(const char* url, int debug, int timeout)
{
    int ends[2];  // read end, write end
    if (pipe(ends) != 0)
        fail(msg::cannot_create_pipe);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        fail(msg::cannot_fork);
    if (child == 0) {
        close(ends[0]);
        download_url_to_pipe(url, debug, timeout, ends[1], parent);
        // _exit, not exit: the parent's buffered output must not be written twice.
        _exit(0);
    }
    close(ends[1]);
    return UrlStream(ends[0], child);
}

std::FILE* UrlStream::stream()
{
    if (!stream_ && fd_ >= 0)
        stream_ = fdopen(fd_, "rb");
    return stream_;
}

int UrlStream::finish()
{
    // A child that has closed its end has finished its transfer and is
    // about to exit. One that has not is still downloading what grix no
    // longer reads (a server that keeps the connection open after the
    // image, say) and might never end by itself.
    bool transfer_over = false;
    if (fd_ >= 0) {
        pollfd p{fd_, 0, 0};
        transfer_over = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    int status = -1;
    if (child_ > 0) {
        if (!transfer_over)
            kill(child_, SIGTERM);
        if (!reaped_within(child_, download_grace, status)) {
            // Stopped, or stuck where SIGTERM cannot reach it.
            kill(child_, SIGKILL);
            pid_t reaped;
            while ((reaped = waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
            }
            if (reaped != child_)
                status = -1;
        }
    }
    child_ = -1;
    return status;
}
