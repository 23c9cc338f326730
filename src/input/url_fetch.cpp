#include "input/url_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <curl/curl.h>
#include <unistd.h>

#include "config/messages.h"

int fetch_pipe[2] = {-1, -1};
const char* fetch_url = nullptr;
int fetch_debug = 0;
pid_t fetch_child = -1;

namespace {

constexpr std::string_view url_prefixes[] = {"ftp://", "ftps://", "file://", "http://", "tftp://", "https://"};

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

int looks_like_url(const char* text)
{
    const std::string_view t(text);
    int found = 0;
    for (std::string_view prefix : url_prefixes)
        found |= t.starts_with(prefix) ? 1 : 0;
    return found;
}

int open_url_stream(const char* url, int debug)
{
    fetch_url = url;
    fetch_debug = debug;
    if (pipe(fetch_pipe) != 0) {
        std::fputs(msg::cannot_create_pipe, stderr);
        std::exit(1);
    }
    fetch_child = fork();
    if (fetch_child < 0) {
        std::fputs(msg::cannot_fork, stderr);
        std::exit(1);
    }
    if (fetch_child == 0) {
        download_url_to_pipe();
        // _exit, not exit: the parent's buffered output must not be written twice.
        _exit(0);
    }
    close(fetch_pipe[1]);
    return fetch_pipe[0];
}

void download_url_to_pipe()
{
    close(fetch_pipe[0]);
    std::FILE* sink = fdopen(fetch_pipe[1], "wb");
    if (!sink) {
        std::fputs(msg::cannot_open_write_pipe, stderr);
        _exit(1);
    }

    curl_global_init(CURL_GLOBAL_ALL);
    CURLcode result = CURLE_OK;
    {
        std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
        if (curl) {
            curl_easy_setopt(curl.get(), CURLOPT_URL, fetch_url);
            if (fetch_debug)
                curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, sink);
            result = curl_easy_perform(curl.get());
        } else {
            result = CURLE_FAILED_INIT;
        }
        // A write error means the reader has closed its end on purpose (the
        // image was complete or grix is stopping); that is no download failure.
        // The message goes out before the pipe closes, so it precedes whatever
        // the decoder says about the stream.
        if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
            std::fprintf(stderr, msg::download_failed, fetch_url, curl_easy_strerror(result));
    }
    std::fclose(sink);
    curl_global_cleanup();
}
