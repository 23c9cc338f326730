// Everything an image writes to its output stream, in order.
#pragma once

#include <cstdio>

#include "grid/char_grid.h"

// The averaged grid as a picture: the clear-screen codes, the XHTML
// prologue, the frame, the rows and the epilogue, as the settings ask.
void write_picture(const CharGrid* grid, std::FILE* out);

// The rows alone, from the renderer the settings choose.
void write_rows(const CharGrid* grid, std::FILE* out);
