#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/command_line.h"
#include "config/messages.h"
#include "config/settings.h"
#include "input/convert.h"
#include "input/url_fetch.h"
#include "output/diagnostics.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool is_source_file(const char* arg)
{
    return arg[0] != '-' && !looks_like_url(arg);
}

// The file an argument reads, if it reads one by name.
std::optional<std::string> local_file_of(const char* arg)
{
    if (is_source_file(arg))
        return arg;
    return file_url_path(arg);
}

// Writing over an image we are about to read would destroy it; standard
// input redirected from the output file and a file:// URL count too. Only
// regular files can be destroyed that way: a device such as /dev/tty may
// well be both.
const char* output_aliases_input(int argc, char** argv)
{
    struct stat target;
    if (std::strcmp(settings.output_path, "-") == 0 || stat(settings.output_path, &target) != 0 ||
        !S_ISREG(target.st_mode))
        return nullptr;
    for (int i = 1; i < argc; ++i) {
        struct stat source;
        const bool from_stdin = std::strcmp(argv[i], "-") == 0;
        const std::optional<std::string> file = from_stdin ? std::nullopt : local_file_of(argv[i]);
        if (!from_stdin && !file)
            continue;
        const int found = from_stdin ? fstat(STDIN_FILENO, &source) : stat(file->c_str(), &source);
        if (found == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
            return argv[i];
    }
    return nullptr;
}

[[noreturn]] void write_failed()
{
    fail(msg::write_failed, settings.output_path, std::strerror(errno));
}

void check_written(std::FILE* out)
{
    if (std::fflush(out) != 0 || std::ferror(out))
        write_failed();
}

// Any allocation whose size follows from the output size (the grid, a
// renderer's line) may fail; like the grid's own check, that ends the run
// with the grid's message, never with an uncaught exception. What the
// failing picture left in the buffer is dropped: the pictures before it
// have been flushed already.
bool convert(std::FILE* in, std::FILE* out, StreamRest* rest = nullptr)
{
    try {
        convert_jpeg(in, out, rest);
        return true;
    } catch (const std::bad_alloc&) {
        __fpurge(out);
        std::fputs(msg::grid_memory, stderr);
        return false;
    }
}

// A closed standard descriptor would be handed to the next file grix opens:
// the output file would then receive the diagnostics as descriptor 2. Each
// gets /dev/null opened the other way round, so it fails every use with
// EBADF exactly as the closed one did, and its number stays taken.
void occupy_closed_standard_descriptors()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int run_grix(int argc, char** argv)
{
    occupy_closed_standard_descriptors();
    // A file-size limit (ulimit -f) would end grix by this signal at the
    // write that crosses it; ignored, the write fails and says so.
    signal(SIGXFSZ, SIG_IGN);
    std::FILE* out = stdout;
    parse_command_line(argc, argv);

    const int32_t width = settings.width;
    const int32_t height = settings.height;
    const int32_t derive_width = settings.derive_width;
    const int32_t derive_height = settings.derive_height;

    if (const char* input = output_aliases_input(argc, argv)) {
        std::fprintf(stderr, msg::refuse_overwrite, input);
        return 1;
    }

    FilePtr output_file;
    if (std::strcmp(settings.output_path, "-") != 0) {
        output_file.reset(std::fopen(settings.output_path, "wb"));
        if (!output_file) {
            std::fprintf(stderr, msg::cannot_write_output, settings.output_path);
            return 1;
        }
        out = output_file.get();
    }

    // Standard input may hold several images one after another: each "-"
    // reads on from the byte after the previous one's end.
    StreamRest stdin_rest;
    for (int i = 1; i < argc; ++i) {
        settings.width = width;
        settings.height = height;
        settings.derive_width = derive_width;
        settings.derive_height = derive_height;

        const char* arg = argv[i];
        if (std::strcmp(arg, "-") == 0) {
            if (!convert(stdin, out, &stdin_rest))
                return 1;
        } else if (arg[0] == '-') {
            continue;
        } else if (looks_like_url(arg)) {
            if (settings.verbose)
                std::fprintf(stderr, msg::url_verbose, arg);
            UrlStream download = open_url_stream(arg, settings.debug, settings.download_timeout);
            std::FILE* in = download.stream();
            if (!in) {
                std::fputs(msg::cannot_fdopen_pipe, stderr);
                return 1;
            }
            if (!convert(in, out))
                return 1;
            // The picture is out before the download is stopped: a server
            // that keeps the connection open must not hold it back.
            check_written(out);
            download.finish();
        } else {
            FilePtr in(std::fopen(arg, "rb"));
            if (!in) {
                std::fprintf(stderr, msg::cannot_open_input, arg);
                return 1;
            }
            if (settings.verbose)
                std::fprintf(stderr, msg::verbose_file, arg);
            if (!convert(in.get(), out))
                return 1;
        }
        check_written(out);
    }

    if (output_file && std::fclose(output_file.release()) != 0)
        write_failed();
    return 0;
}
