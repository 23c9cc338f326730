// The cell grid of one image: each decoded row is folded in as it arrives,
// so the image itself is never held.
#pragma once

#include <cstdint>
#include <memory>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

struct CharGrid {
    int32_t columns = 0;
    int32_t rows = 0;
    // Row-major, columns x rows; sums while accumulating, means afterwards.
    std::unique_ptr<float[]> intensity;
    // Present only when colours are on.
    std::unique_ptr<float[]> red;
    std::unique_ptr<float[]> green;
    std::unique_ptr<float[]> blue;
    std::unique_ptr<int32_t[]> rows_added;
    // Line i holds the cells of line stored_line[i] <= i: lines fed by the
    // same single source row, as when enlarging, are stored once. Absent:
    // every line is stored in itself.
    std::unique_ptr<int32_t[]> stored_line;
    float row_scale = 0;
    float column_scale = 0;
    // columns + 1 sample offsets into a decoded row; the last is the row's
    // last pixel. Cell j covers the pixels from entry j through entry j + 1.
    std::unique_ptr<int32_t[]> column_offsets;
};

// Index of the first cell of a line in the arrays.
inline int64_t grid_line_start(const CharGrid* grid, int32_t line)
{
    return static_cast<int64_t>(grid->stored_line ? grid->stored_line[line] : line) * grid->columns;
}

// Sizes the grid from settings.width/height; ends the process when the
// arrays cannot be had.
void grid_create(CharGrid* grid);
void grid_reset(CharGrid* grid);
void grid_map_columns(CharGrid* grid, const jpeg_decompress_struct* cinfo);
// The row just decoded, index cinfo->output_scanline - 1.
void grid_accumulate_row(const jpeg_decompress_struct* cinfo, const JSAMPLE* row, CharGrid* grid);
void grid_average(CharGrid* grid);
void grid_destroy(CharGrid* grid);
