// Linear brightness: a row's brightness means from its sample sums alone,
// with a bound on how far they may lie from the rule's means, on the lines
// whose cells have grown past the means.
#pragma once

#include <cstdint>

#include "grid/grid_accumulator.h"

// Rows a line must have before its brightness is taken from sample sums;
// at least 1, as a line's first row goes through update_line, whose proof
// needs the means from the exact sums.
inline constexpr int32_t linear_from_rows = 2;
// Cells of fewer pixels keep the table sums on those rows too.
inline constexpr int32_t fewest_sampled_pixels = 10;
// Residuals of the linear brightness past this share of the slope would
// send most cells to the exact sums.
inline constexpr double most_linear_error = 0x1p-20;
// How far plan_linear_brightness raises the residual bound it measured,
// past the roundings of measuring it.
inline constexpr long double residual_raise = 0x1p-40L;
// The share of d + b that update_line_linear adds to a cell's bound b
// (step 4 of its proof); the proof needs at least 2^-42.
inline constexpr double linear_slack = 0x1p-40;

// The slopes and residual bounds of the three colour tables, usable when
// every table starts at 0 and stays within most_linear_error of its line.
LinearBrightness plan_linear_brightness();

// Every cell of a line gets float(lo) of its interval around d = cell + a
// (a in `approx`, its bound in `bound`); the cells whose float(lo) and
// float(hi) differ are listed in `retry`, with the value they had in
// `retry_cell`. Returns how many were listed. With vector_lanes, pairs of
// cells go through SSE2 where there is that.
int32_t linear_line_pass(const double* approx, const double* bound, float* cells, int32_t w, int32_t* retry,
                         float* retry_cell, bool vector_lanes);

// Adds a row reduced from its sample sums to a line's brightness cells.
void update_line_linear(const GridAccumulator& acc, const RowView& view, float* cells, int32_t w);
