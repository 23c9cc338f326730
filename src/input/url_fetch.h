#pragma once

#include <cstdio>

#include <sys/types.h>

// 1 when the text starts with one of the supported URL schemes.
int looks_like_url(const char* text);

// One download: the read end of its pipe and the child writing into it.
// Closing the read end and collecting the child happen here and nowhere
// else, once, also when the owner leaves early.
class UrlStream {
public:
    UrlStream(int fd, pid_t child) : fd_(fd), child_(child) {}
    ~UrlStream() { finish(); }
    UrlStream(UrlStream&& other) noexcept;
    UrlStream& operator=(UrlStream&&) = delete;
    UrlStream(const UrlStream&) = delete;
    UrlStream& operator=(const UrlStream&) = delete;

    // The read end as a stream opened with "rb", made on the first call;
    // nullptr when fdopen fails. The stream belongs to this handle.
    std::FILE* stream();
    // Closes the read end, so a child still writing sees its reader gone,
    // and waits for the child. Returns its wait status; later calls do
    // nothing and return -1.
    int finish();

    int fd() const { return fd_; }
    pid_t child() const { return child_; }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    pid_t child_ = -1;
};

// Starts downloading the URL in a child process and returns the handle on
// the pipe the body arrives through. Ends the process when the pipe or the
// child cannot be made.
UrlStream open_url_stream(const char* url, int debug);
