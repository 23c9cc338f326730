#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// 1 when the text starts with one of the supported URL schemes.
int looks_like_url(const char* text);

// The local file a file:// URL names, as libcurl reads it: host empty,
// "localhost" or 127.0.0.1, query and fragment dropped, "." and ".."
// segments removed as written, then percent escapes decoded. nullopt for
// any other text.
std::optional<std::string> file_url_path(std::string_view url);

// How long a download child has to end once grix is done with it, before
// SIGKILL ends it.
inline constexpr std::chrono::milliseconds download_grace{1000};

// One download: the read end of its pipe and the child writing into it.
// Closing the read end and collecting the child happen here and nowhere
// else, once, also when the owner leaves early.
class UrlStream {
public:
    UrlStream(int fd, pid_t child) : fd_(fd), child_(child) {}
    ~UrlStream() { finish(); }
    UrlStream(const UrlStream&) = delete;
    UrlStream& operator=(const UrlStream&) = delete;

    // The read end as a stream opened with "rb", made on the first call;
    // nullptr when fdopen fails. The stream belongs to this handle.
    std::FILE* stream();
    // Closes the read end and reaps the child, ending it with SIGTERM first
    // unless it has closed its end of the pipe, and with SIGKILL when it is
    // still there after download_grace. Returns its wait status; later
    // calls do nothing and return -1.
    int finish();

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    pid_t child_ = -1;
};

// Starts downloading the URL in a child process and returns the handle on
// the pipe the body arrives through. A `timeout` of N > 0 seconds gives up
// a download that takes longer to connect, or goes N seconds without a
// byte; 0 waits for ever. Ends the process when the pipe or the child
// cannot be made.
UrlStream open_url_stream(const char* url, int debug, int timeout = 0);
