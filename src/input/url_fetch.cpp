#include "input/url_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/messages.h"

namespace {

// Set by every open_url_stream before it forks; the child works on its copy.
int fetch_pipe[2] = {-1, -1};  // read end, write end
const char* fetch_url = nullptr;  // the caller's string, not copied
int fetch_debug = 0;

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

// The child's whole work: one libcurl transfer into fetch_pipe's write end.
void download_url_to_pipe()
{
    close(fetch_pipe[0]);
    std::FILE* sink = fdopen(fetch_pipe[1], "wb");
    if (!sink) {
        std::fputs(msg::cannot_open_write_pipe, stderr);
        _exit(1);
    }

    Curl curl;
    if (const char* reason = load_curl(curl)) {
        std::fprintf(stderr, msg::download_failed, fetch_url, reason);
        std::fclose(sink);
        return;
    }

    curl.global_init(CURL_GLOBAL_ALL);
    CURLcode result = CURLE_FAILED_INIT;
    if (CURL* handle = curl.easy_init()) {
        curl.easy_setopt(handle, CURLOPT_URL, fetch_url);
        if (fetch_debug)
            curl.easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        // This libcurl follows redirects without end by default; a server
        // that redirects in a loop would keep the download going forever.
        curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 30L);
        curl.easy_setopt(handle, CURLOPT_WRITEDATA, sink);
        result = curl.easy_perform(handle);
        curl.easy_cleanup(handle);
    }
    // A write error means the reader has closed its end on purpose (the
    // image was complete or grix is stopping); that is no download failure.
    // The message goes out before the pipe closes, so it precedes whatever
    // the decoder says about the stream.
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
        std::fprintf(stderr, msg::download_failed, fetch_url, curl.easy_strerror(result));
    std::fclose(sink);
    curl.global_cleanup();
}

}  // namespace

int looks_like_url(const char* text)
{
    const std::string_view t(text);
    int found = 0;
    for (std::string_view prefix : url_prefixes)
        found |= t.starts_with(prefix) ? 1 : 0;
    return found;
}

UrlStream open_url_stream(const char* url, int debug)
{
    fetch_url = url;
    fetch_debug = debug;
    if (pipe(fetch_pipe) != 0) {
        std::fputs(msg::cannot_create_pipe, stderr);
        std::exit(1);
    }
    const pid_t child = fork();
    if (child < 0) {
        std::fputs(msg::cannot_fork, stderr);
        std::exit(1);
    }
    if (child == 0) {
        download_url_to_pipe();
        // _exit, not exit: the parent's buffered output must not be written twice.
        _exit(0);
    }
    close(fetch_pipe[1]);
    return UrlStream(fetch_pipe[0], child);
}

UrlStream::UrlStream(UrlStream&& other) noexcept
    : fd_(other.fd_), stream_(other.stream_), child_(other.child_)
{
    other.fd_ = -1;
    other.stream_ = nullptr;
    other.child_ = -1;
}

std::FILE* UrlStream::stream()
{
    if (!stream_ && fd_ >= 0)
        stream_ = fdopen(fd_, "rb");
    return stream_;
}

int UrlStream::finish()
{
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    int status = -1;
    if (child_ > 0 && waitpid(child_, &status, 0) != child_)
        status = -1;
    child_ = -1;
    return status;
}
