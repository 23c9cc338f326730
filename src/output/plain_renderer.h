#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "grid/char_grid.h"

// Palette rows of the averaged grid, one line each.
void render_plain(const CharGrid* grid, int last_index, std::FILE* out);
// The same with each palette character given as its text: for a UTF-8
// palette, in the bytes the output holds in its place.
void render_plain_glyphs(const CharGrid* grid, int last_index, const std::vector<std::string>& glyphs,
                         std::FILE* out);

// "+", width dashes, "+", line feed.
void print_frame_line(int width, std::FILE* out);
// Palette step for an intensity, kept inside 0..last_index whatever the weights did.
inline int palette_step(double value, int last_index)
{
    const double k = value * last_index + 0.5;
    if (!(k >= 0.0))
        return 0;
    if (k >= last_index)
        return last_index;
    return static_cast<int>(k);
}
