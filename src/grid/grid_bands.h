// Pictures on their side: each decoded row is a column of the picture as
// shown, so the grid is fed a column of cells at a time. A band is the
// decoded rows that make one column of cells (cells share their boundary
// pixel, so a boundary row belongs to two bands); once a band is in, every
// cell of that column gets its rows' means in the order the picture shows
// its rows, which is all a cell's value depends on.
#pragma once

#include <cstdint>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include "grid/cell_rule.h"
#include "grid/char_grid.h"

// How the decoded image lies in the shown one.
struct BandLayout {
    int32_t width = 0;   // decoded: the shown picture's height
    int32_t height = 0;  // decoded: the shown picture's width
    int32_t samples = 0;
    // Decoded row y is shown column height - 1 - y (orientations 6 and 7),
    // otherwise column y.
    bool rows_reversed = false;
    // Decoded column x is shown row width - 1 - x (orientations 7 and 8),
    // otherwise row x.
    bool columns_reversed = false;
};

// Whether the bands of a grid hold their decoded rows: where a mean must be
// formed again from the pixels in the order they are shown (colour levels,
// whose terms round, and brightness without exact integer sums). Otherwise
// each decoded column keeps its band's exact sums alone.
bool bands_hold_rows(int32_t samples, bool colours, int64_t widest_cell);

// A band is the pixels of one cell: at most widest_cell_bound(height,
// columns) decoded rows.

// The bytes GridBands takes for a layout and a grid of `columns` columns
// (with colours or not), counted from the same sizes it allocates.
uint64_t grid_band_bytes(const BandLayout& layout, int32_t columns, bool colours);

// Feeds a grid whose columns were mapped for the shown picture (see
// grid_map_columns) from the decoded rows, top to bottom.
class GridBands {
public:
    GridBands(CharGrid* grid, const BandLayout& layout);
    // The next decoded row.
    void add(const JSAMPLE* row);

private:
    template <bool Assign>
    void sum_row(const JSAMPLE* row);
    void finish_band(int32_t j);
    long double exact_mean(GridChannel channel, int32_t j, int32_t column);

    CharGrid* grid_;
    BandLayout layout_;
    bool hold_ = false;
    bool level_sums_ = false;
    // The row the band being read started with, and the next row's index.
    int32_t band_start_ = 0;
    int32_t next_row_ = 0;
    // Bands in the order their rows arrive: column j of cells is band
    // `rows_reversed ? columns - 1 - k : k`.
    int32_t band_ = 0;
    // Per shown row r (a decoded column): the first and last lines it goes
    // into.
    std::vector<int32_t> line_first_, line_last_;
    // Per decoded column: the band's brightness sum (in the units of the
    // fixed-point tables) and its colour sample sums.
    std::vector<int64_t> brightness_;
    std::vector<uint32_t> red_, green_, blue_;
    // The band's rows, row y in slot y % held_rows_.
    int32_t held_rows_ = 0;
    std::vector<JSAMPLE> held_;
    // One shown row's pixels of the band, in order, for an exact mean.
    std::vector<JSAMPLE> gathered_;
};
