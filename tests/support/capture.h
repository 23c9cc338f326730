// What code under test writes, caught in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

// Everything in `file` from its start; the file is closed.
inline std::string read_back(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

// What `write(stream)` puts on the stream it is given.
template <typename Writer>
std::string capture(Writer write)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    write(stream);
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

// What `write()` puts on standard error, caught at the descriptor. Standard
// error is unbuffered, so the text shows the true order of what was written.
template <typename Writer>
std::string stderr_of(Writer write)
{
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    write();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    return read_back(file);
}
