#pragma once

#include <cstdio>

#include "grid/char_grid.h"

// The averaged grid with colour: ANSI escape sequences, or one XHTML span
// per cell with --html. Needs the grid's colour arrays.
void render_colored(const CharGrid* grid, int last_index, std::FILE* out);
