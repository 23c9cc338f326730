// The cell grid of one image: each decoded row is folded in as it arrives,
// so the image itself is never held.
#pragma once

#include <cstdint>
#include <memory>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

// Brightness sums in fixed point, for the images where that is provably the
// same as summing in extended precision (see plan_fixed_sums).
struct FixedSums {
    bool exact = false;
    int lsb_exponent = 0;
    int64_t red[256];
    int64_t green[256];
    int64_t blue[256];
    int64_t gray[256];
    // For colour images: each sample value's brightness beside the value
    // itself in a 21-bit lane (red lowest), so that one 16-byte add per
    // sample sums both; a lane holds the sum of up to 8223 samples.
    using Pair = int64_t __attribute__((vector_size(16)));
    Pair red_pair[256];
    Pair green_pair[256];
    Pair blue_pair[256];
};

// The cell arrays in the order the accumulator indexes them.
enum GridChannel { CHANNEL_INTENSITY, CHANNEL_RED, CHANNEL_GREEN, CHANNEL_BLUE, CHANNEL_COUNT };

// Per-cell means of the row being added, so a row that goes into several
// lines is reduced once: for a certified channel an approximation in
// double, otherwise the mean exactly as the rules form it.
struct RowMeans {
    std::unique_ptr<double[]> approx[CHANNEL_COUNT];
    std::unique_ptr<long double[]> exact[CHANNEL_COUNT];
    // For rows reduced from the sample sums alone: a bound on how far the
    // brightness approximation may lie from the mean (see update_line_linear).
    std::unique_ptr<double[]> bound;
};

// Brightness as a linear function of the samples: every table value the
// image reads is slope * v plus a residual of at most error * v.
struct LinearBrightness {
    bool usable = false;
    double slope[3] = {};
    double error[3] = {};
};

// What one image's accumulation keeps between its rows.
struct GridAccumulator {
    RowMeans means;
    FixedSums plan;
    // Channels whose cells are updated from the double approximations
    // where that provably rounds the same (see update_line).
    bool certified[CHANNEL_COUNT] = {};
    // Cells are narrow enough for the packed level lanes of the plan.
    bool packed_levels = false;
    LinearBrightness linear;
    // Per cell of n pixels: 2^lsb_exponent / n, 1 / (255 n) and 1 / n.
    std::unique_ptr<double[]> brightness_scale;
    std::unique_ptr<double[]> level_scale;
    std::unique_ptr<double[]> count_scale;
    // Cells of a line the sample sums left undecided, and their values.
    std::unique_ptr<int32_t[]> retry;
    std::unique_ptr<float[]> retry_cell;
    // The output line the previous source row reached.
    int32_t row_cursor = 0;
    // Samples per pixel of the decoded rows.
    int32_t samples = 0;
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
    float row_scale = 0;
    float column_scale = 0;
    // columns + 1 sample offsets into a decoded row; the last is the row's
    // last pixel. Cell j covers the pixels from entry j through entry j + 1.
    std::unique_ptr<int32_t[]> column_offsets;
    // Set from settings.use_colors when the grid is created.
    bool colors = false;
    GridAccumulator accumulator;
};

// Index of the first cell of a line in the arrays.
inline int64_t grid_line_start(const CharGrid* grid, int32_t line)
{
    return static_cast<int64_t>(grid->stored_line ? grid->stored_line[line] : line) * grid->columns;
}

// Sizes the grid from settings.width/height and settings.use_colors; ends
// the process when the arrays cannot be had.
void grid_create(CharGrid* grid);
void grid_reset(CharGrid* grid);
void grid_map_columns(CharGrid* grid, const jpeg_decompress_struct* cinfo);
// The same for a picture of the given size in pixels that is not the
// decoder's own (a turned one), with `samples` samples per pixel.
void grid_map_columns(CharGrid* grid, int32_t src_w, int32_t src_h, int32_t samples);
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
void grid_average(CharGrid* grid);
void grid_destroy(CharGrid* grid);
