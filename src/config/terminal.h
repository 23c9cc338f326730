#pragma once

// Reads "co" and "li" of $TERM from the termcap database.
// Returns 1 on success, 0 for an unknown type, -1 when the database cannot
// be read, -2 when TERM is unset. *message (if given) always points at the
// explanation, empty on success; the text has no line feed.
int query_terminal_size(int* columns, int* lines, const char** message);
