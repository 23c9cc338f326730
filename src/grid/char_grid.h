// The cell grid of one image: each decoded row is folded in as it arrives,
// so the image itself is never held.
#pragma once

#include <cstdint>
#include <memory>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

// What the grid keeps between rows besides its cells (grid_accumulator.h,
// seen only by the grid itself).
struct GridAccumulator;
struct GridAccumulatorDeleter {
    void operator()(GridAccumulator* accumulator) const;
};

struct CharGrid {
    int32_t columns = 0;
    int32_t rows = 0;
    // Row-major, columns x rows; sums while accumulating, means afterwards.
    std::unique_ptr<float[]> intensity;
    // Present only when the grid has colours.
    std::unique_ptr<float[]> red;
    std::unique_ptr<float[]> green;
    std::unique_ptr<float[]> blue;
    std::unique_ptr<int32_t[]> rows_added;
    // Line i holds the cells of line stored_line[i] <= i: lines fed by the
    // same single source row, as when enlarging, are stored once. Absent:
    // every line is stored in itself.
    std::unique_ptr<int32_t[]> stored_line;
    // 0: a stored line holds its `columns` cells. Otherwise the lines are
    // stored as runs, as when enlarging: a stored line holds run_count
    // values, value k for its cells run_starts[k] through
    // run_starts[k + 1] - 1 (run_starts[run_count] = columns), and
    // stored_line[i] is the place of line i's values, places numbered in
    // the order the lines were stored. The starts are the accumulator's.
    int32_t run_count = 0;
    const int32_t* run_starts = nullptr;
    float row_scale = 0;
    float column_scale = 0;
    // columns + 1 sample offsets into a decoded row; the last is the row's
    // last pixel. Cell j covers the pixels from entry j through entry j + 1.
    std::unique_ptr<int32_t[]> column_offsets;
    // Set from settings.use_colors when the grid is created.
    bool colors = false;
    // Made by grid_create; absent in a grid built of cells alone.
    std::unique_ptr<GridAccumulator, GridAccumulatorDeleter> accumulator;
};

// The values a stored line holds in each array.
inline int32_t grid_line_values(const CharGrid* grid)
{
    return grid->run_count > 0 ? grid->run_count : grid->columns;
}

// Index of the first value of a line in the arrays.
inline int64_t grid_line_start(const CharGrid* grid, int32_t line)
{
    return static_cast<int64_t>(grid->stored_line ? grid->stored_line[line] : line) * grid_line_values(grid);
}

// Sizes the grid from settings.width/height and settings.use_colors; ends
// the process when the arrays cannot be had.
void grid_create(CharGrid* grid);
void grid_reset(CharGrid* grid);
// Maps the grid onto a picture of src_w x src_h pixels of `samples`
// samples each: the size it is shown at, which a turned picture does not
// share with its decoder.
void grid_map_columns(CharGrid* grid, int32_t src_w, int32_t src_h, int32_t samples);
// Where cell j of `columns` cells over a row of `width` pixels starts, in
// pixels (j = columns: the row's last pixel, where the last cell ends), as
// grid_map_columns maps them. Cells share their boundary pixel.
inline int32_t grid_cell_edge(int32_t width, int32_t columns, int32_t j)
{
    // Kept in extended precision: rounding q to double moves real cell
    // boundaries by a pixel (640 pixels at 76 columns, for one).
    const long double q = (static_cast<long double>(width) - 1) / columns;
    return static_cast<int32_t>(q * j + 0.5L);
}
// At least the pixels of the widest of `columns` cells over `width` pixels
// (0 without cells), and at most 3 more. The edges are floor(q j + 1/2)
// with q = (width - 1) / columns: exactly, neighbouring edges are at most
// floor(q) + 1 apart, and the roundings of q, q j and the half (each
// within 2^-63 of values below 2^32) move an edge by at most one, so a
// cell spans at most floor(q) + 4 pixels, and never more than the row.
inline int64_t widest_cell_bound(int32_t width, int32_t columns)
{
    if (columns <= 0 || width <= 0)
        return 0;
    const int64_t bound = (static_cast<int64_t>(width) - 1) / columns + 4;
    return bound < width ? bound : width;
}
// The last line source row r of src_h rows goes into; it goes into every
// line from the previous row's last line (0 for row 0) through this one.
int32_t grid_row_target(const CharGrid* grid, int32_t r, int32_t src_h);
// Source row r of src_h, rows coming top to bottom, into the lines the row
// mapping gives it.
void grid_accumulate_row(CharGrid* grid, const JSAMPLE* row, int32_t r, int32_t src_h);
// Adds one decoded row (laid out as grid_map_columns was told) into lines
// first..last. Of those lines only `first` may have rows already (it is
// then stored in itself). Top to bottom, `first` is the line the previous
// row ended on (0 for the first row); a line may also be filled on its own
// with all its rows in order, as rows that come bottom to top need.
void grid_add_row(CharGrid* grid, const JSAMPLE* row, int32_t first, int32_t last);
// For rows that another writer puts into the lines cell by cell (bands of
// a turned picture, cell sums): the lines are stored cell by cell. Before
// the image's first row.
void grid_keep_whole_lines(CharGrid* grid);
// The sums become means. Lines stored as runs stay so with `keep_runs`
// (for a reader that takes them); otherwise every line holds its cells.
void grid_average(CharGrid* grid, bool keep_runs = false);
void grid_destroy(CharGrid* grid);
// The bytes grid_create takes for a grid of that size, counted from the
// same list of arrays; the largest uint64_t when that does not fit.
uint64_t grid_bytes(int32_t columns, int32_t rows, bool colours);
