#include "config/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <termcap.h>

#include "config/messages.h"

namespace {
char message_buffer[1024];
}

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

    char entry[2048];
    int found = tgetent(entry, term);
    if (found == 0) {
        // Deliberately one short of the buffer: 1023 bytes with the NUL at most.
        std::snprintf(message_buffer, sizeof message_buffer - 1, msg::term_unknown, term);
        return 0;
    }
    if (found < 0) {
        std::snprintf(message_buffer, sizeof message_buffer, "%s", msg::termcap_inaccessible);
        return -1;
    }

    *columns = tgetnum("co");
    *lines = tgetnum("li");
    return 1;
}
