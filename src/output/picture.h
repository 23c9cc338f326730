// Everything an image writes to its output stream, in order.
#pragma once

#include <cstdio>

#include "grid/char_grid.h"

// The averaged grid as a picture: the clear-screen codes, the XHTML
// prologue, the frame, the rows and the epilogue, as the settings ask.
void write_picture(const CharGrid* grid, std::FILE* out);

// The most memory write_picture takes for a grid of that size besides the
// grid, with the settings' output: its line buffers, and the whole escaped
// text of plain XHTML rows from a palette with markup characters.
uint64_t picture_bytes(int32_t columns, int32_t rows);

// Whether the renderer the settings choose reads a grid whose lines are
// stored as runs (CharGrid::run_count): the colour output and plain rows
// of a palette of bytes, in XHTML too; the others want a value a cell.
bool picture_reads_runs();

// The rows alone, from the renderer the settings choose.
void write_rows(const CharGrid* grid, std::FILE* out);
