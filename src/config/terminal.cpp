#include "config/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <termcap.h>

#include "config/messages.h"

namespace {
char message_buffer[1024];

struct Termcap {
    decltype(&tgetent) getent = nullptr;
    decltype(&tgetnum) getnum = nullptr;
};

// The library is opened only when a size is asked of the terminal: loading
// it at start-up would cost every run that is given its size. The tests link
// it and stand in for its calls, and their definitions come first.
#pragma weak tgetent
#pragma weak tgetnum

bool load_termcap(Termcap& termcap)
{
    if (&tgetent && &tgetnum) {
        termcap.getent = &tgetent;
        termcap.getnum = &tgetnum;
        return true;
    }
    void* library = dlopen(GRIX_TINFO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    termcap.getent = reinterpret_cast<decltype(&tgetent)>(dlsym(library, "tgetent"));
    termcap.getnum = reinterpret_cast<decltype(&tgetnum)>(dlsym(library, "tgetnum"));
    return termcap.getent && termcap.getnum;
}
}  // namespace

int query_terminal_size(int* columns, int* lines, const char** message)
{
    const char* term = std::getenv("TERM");
    message_buffer[0] = '\0';
    if (message)
        *message = message_buffer;

    if (!term) {
        std::snprintf(message_buffer, sizeof message_buffer, "%s", msg::term_not_set);
        return -2;
    }

    Termcap termcap;
    if (!load_termcap(termcap)) {
        std::snprintf(message_buffer, sizeof message_buffer, "%s", msg::termcap_inaccessible);
        return -1;
    }
    char entry[2048];
    int found = termcap.getent(entry, term);
    if (found == 0) {
        // Deliberately one short of the buffer: 1023 bytes with the NUL at most.
        std::snprintf(message_buffer, sizeof message_buffer - 1, msg::term_unknown, term);
        return 0;
    }
    if (found < 0) {
        std::snprintf(message_buffer, sizeof message_buffer, "%s", msg::termcap_inaccessible);
        return -1;
    }

    *columns = termcap.getnum("co");
    *lines = termcap.getnum("li");
    return 1;
}
