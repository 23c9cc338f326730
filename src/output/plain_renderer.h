#pragma once

#include <cstdio>

#include "grid/char_grid.h"

// Palette rows of the averaged grid, one line each.
void render_plain(const CharGrid* grid, int last_index, std::FILE* out);
// "+", width dashes, "+", line feed.
void print_frame_line(int width, std::FILE* out);
// Palette step for an intensity, kept inside 0..last_index whatever the weights did.
int palette_step(double value, int last_index);
