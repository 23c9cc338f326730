// How a fatal condition ends the run. It sits at the end of the layers, so
// every one of them reaches it without reaching back up.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Prints the message (a format and its arguments, checked as printf's) on
// standard error and ends the process with status 1. The ordinary exit
// flushes and closes the open streams, so earlier images stay complete.
[[noreturn, gnu::format(printf, 1, 2)]] inline void fail(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::exit(1);
}
