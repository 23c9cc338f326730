// The one loop that reads an image's rows: each row is read, its progress
// shown, and the grid fed the picture as its EXIF orientation shows it.
#pragma once

#include <cstdint>

#include "grid/char_grid.h"
#include "input/image_source.h"

// Orientations 5 to 8 stand the picture on its side.
inline bool orientation_swaps_sides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The most rows kept for a line of a picture upside down (orientations 3
// and 4) of `height` rows in `lines` lines.
uint64_t bottom_up_rows(int32_t height, int32_t lines);

// The most bytes feed_rows takes for a source of that shape and a grid of
// columns x lines (with colours or not): its batch of rows, and a mirrored
// row and the rows of a line that come bottom to top (or, where the grid
// takes them, those rows' cells' sums, grid_cell_sums.h), or the bands of
// rows that make a column of cells (grid_bands.h).
uint64_t feed_rows_bytes(int32_t width, int32_t height, int samples, int orientation, int32_t columns, int32_t lines,
                         bool colours);

// Reads every row of a started source and adds the shown picture's rows to
// `grid`, mapped for the shown size, as if the turned image had been
// decoded: in the order the picture shows them.
void feed_rows(ImageSource& source, CharGrid* grid);
