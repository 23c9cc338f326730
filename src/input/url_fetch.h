#pragma once

#include <sys/types.h>

// 1 when the text starts with one of the supported URL schemes.
int looks_like_url(const char* text);

// Set by every open_url_stream before it forks; the child works on its copy.
extern int fetch_pipe[2];      // read end, write end
extern const char* fetch_url;  // the caller's string, not copied
extern int fetch_debug;
extern pid_t fetch_child;      // the download child of the latest call

// Starts downloading the URL in a child process and returns the read end
// of the pipe the body arrives through. Ends the process when the pipe or
// the child cannot be made. The caller closes the read end and then reaps
// fetch_child.
int open_url_stream(const char* url, int debug);

// The child's whole work: one libcurl transfer into fetch_pipe's write end.
void download_url_to_pipe();
