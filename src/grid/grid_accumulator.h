// What one image's accumulation keeps between its rows, apart from the
// cells: the shortcuts chosen for the image and the tables they use. Only
// the grid's own units see this; renderers see CharGrid's geometry and
// cells alone.
#pragma once

#include <cstdint>
#include <memory>

#include "grid/cell_rule.h"
#include "grid/sample_sums.h"

// Bits of a lane in FixedSums' pairs, and the most samples one can sum.
inline constexpr int level_lane = 21;
inline constexpr int64_t lane_mask = (int64_t{1} << level_lane) - 1;
inline constexpr int64_t most_packed_samples = lane_mask / 255;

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
    // itself in a level_lane-bit lane (red lowest), so that one 16-byte add
    // per sample sums both; a lane holds the sum of up to
    // most_packed_samples samples.
    using Pair = int64_t __attribute__((vector_size(16)));
    Pair red_pair[256];
    Pair green_pair[256];
    Pair blue_pair[256];
};

// Per-cell means of the row being added, so a row that goes into several
// lines is reduced once: for a certified channel an approximation in
// double, otherwise the mean exactly as the rule forms it.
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
    // At least (1 + linear_slack) error[c] / slope[c] for every channel
    // whose slope is not 0, so that share * (slope . sums) bounds
    // error . sums with the fused pass's slack on top.
    double share = 0;
};

struct GridAccumulator {
    RowMeans means;
    FixedSums plan;
    // Channels whose cells are updated from the double approximations
    // where that provably rounds the same (see update_line).
    bool certified[CHANNEL_COUNT] = {};
    // Cells are narrow enough for the packed level lanes of the plan.
    bool packed_levels = false;
    // The shortcuts of grid_shortcuts.h that need no more than a switch.
    bool vector_lanes = false;
    bool repeated_cells = false;
    bool shared_lines = false;
    // Lines averaged in double (double_average.h).
    bool double_average = false;
    // Runs of cells on one pixel, when enlarging: every cell of a run has
    // the value of its first, so only the first cells, run_heads[0] to
    // run_heads[head_count - 1], are updated, and grid_average gives the
    // others their first's value (see grid_map_columns); run_heads[head_count]
    // is the columns, where the last run ends.
    bool cell_runs = false;
    int32_t head_count = 0;
    std::unique_ptr<int32_t[]> run_heads;
    // With cell runs, the lines hold head k's value at k, not at its column
    // (CharGrid::run_count).
    bool run_lines = false;
    // Rows whose cells are all wide enough for sample sums go, on lines with
    // rows already, through one pass over the line for every channel
    // (update_line_fused), from the cells' sample sums in `sample_totals`
    // (red, green, blue).
    bool fused_lines = false;
    std::unique_ptr<uint32_t[]> sample_totals[3];
    // How row_sample_sums takes the image's cells.
    SampleCells sample_cells = SampleCells::narrow;
    CommonCells common_cells;
    // Rows of this image are walked for their brightness sums (walked_sums.h):
    // into walked_pairs with the packed levels, into walked_sums without.
    bool walked_cells = false;
    std::unique_ptr<int64_t[]> walked_sums;
    std::unique_ptr<FixedSums::Pair[]> walked_pairs;
    // The walk's widths of the image's cells (mark_cell_widths), read in
    // place of the offsets where walk_common is not 0.
    int32_t walk_common = 0;
    std::unique_ptr<uint8_t[]> walk_wider;
    // Walked rows with packed levels, every channel certified, update all
    // channels of a line in one pass (update_line_walked).
    bool walked_lines = false;
    // Every brightness sum of a cell lies below 2^small_lane_bits units
    // (brightness_sums_small), which the walked lines' lanes convert alone.
    bool small_brightness = false;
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
    // With lines stored as runs, the place the next line stored gets.
    int32_t next_place = 0;
    // Samples per pixel of the decoded rows.
    int32_t samples = 0;
};

// Where one row's pixels lie and how the image's sums are formed: enough to
// form any cell's mean again exactly.
struct RowView {
    const JSAMPLE* row;
    const int32_t* offsets;
    int32_t samples;
    const FixedSums* plan;
};
