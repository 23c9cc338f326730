// xterm's 256-colour table written out entry by entry, and the nearest
// entry found by trying every one: the plain reference for grix's mapping.
#pragma once

#include <array>

struct XtermEntry {
    int r, g, b;
};

// Entries 16 to 255: the 6x6x6 cube, red slowest, then 24 grays.
inline std::array<XtermEntry, 256> xterm_table()
{
    const int levels[6] = {0, 95, 135, 175, 215, 255};
    std::array<XtermEntry, 256> table{};
    int n = 16;
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                table[n++] = {r, g, b};
    for (int gray = 8; gray <= 238; gray += 10)
        table[n++] = {gray, gray, gray};
    return table;
}

inline int nearest_xterm_reference(int r, int g, int b)
{
    static const std::array<XtermEntry, 256> table = xterm_table();
    int best = -1;
    long best_distance = 0;
    for (int n = 16; n < 256; ++n) {
        const XtermEntry& e = table[n];
        const long d = long{r - e.r} * (r - e.r) + long{g - e.g} * (g - e.g) + long{b - e.b} * (b - e.b);
        if (best < 0 || d < best_distance) {
            best = n;
            best_distance = d;
        }
    }
    return best;
}
