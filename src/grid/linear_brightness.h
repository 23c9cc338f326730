// Linear brightness: a row's brightness means from its sample sums alone,
// with a bound on how far they may lie from the rule's means, on the lines
// whose cells have grown past the means.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grid/certified_update.h"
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

// One cell's interval around d = cell + a with bound b, as update_line_linear
// takes it (step 4 of its proof): float(lo), and whether float(hi) is the
// same float, so that the cell is decided.
struct LinearCell {
    float lo;
    bool decided;
};
inline LinearCell linear_cell(double d, double b)
{
    const double e = b + linear_slack * (d + b);
    const float lo = static_cast<float>(d - e);
    return {lo, std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(static_cast<float>(d + e))};
}

#if defined(__SSE2__)
// linear_cell of two cells, lane by lane: float(lo) of both in the low
// half, and in `undecided` bit 0 for the first cell, bit 1 for the second.
inline __m128i linear_pair(__m128d d, __m128d b, int& undecided)
{
    const __m128d e = _mm_add_pd(b, _mm_mul_pd(_mm_set1_pd(linear_slack), _mm_add_pd(d, b)));
    const __m128i lo = _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(d, e)));
    const __m128i hi = _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(d, e)));
    // Lanes 0 and 1 are the cells' floats, whose bits differ where the
    // cell is undecided.
    undecided = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi))) & 3;
    return lo;
}
#endif

// Every cell of a line gets float(lo) of its interval around d = cell + a
// (a in `approx`, its bound in `bound`); the cells whose float(lo) and
// float(hi) differ are listed in `retry`, with the value they had in
// `retry_cell`. Returns how many were listed. With vector_lanes, pairs of
// cells go through SSE2 where there is that.
int32_t linear_line_pass(const double* approx, const double* bound, float* cells, int32_t w, int32_t* retry,
                         float* retry_cell, bool vector_lanes);

// The brightness sum of pixels p, p + 3, ..., last in the plan's tables,
// as rgb_sum forms it: the same terms, exact in any order (plan_fixed_sums).
// Byte loads, four pixels a step into two sums, take a load and an add a
// sample, where rgb_sum's shifts and masks out of words cost about twice
// that.
inline int64_t retry_sum(const FixedSums& plan, const JSAMPLE* p, const JSAMPLE* last)
{
    // The tables through `plan`, one base register for the three.
    const auto add = [&plan](int64_t& sum, const JSAMPLE* at) {
        sum += plan.red[at[0]];
        sum += plan.green[at[1]];
        sum += plan.blue[at[2]];
    };
    int64_t sum = 0, more = 0;
    // Against a bound formed once, one add and one test a step; p stays
    // within the row's samples and one past them.
    if (last - p >= 9) {
        const JSAMPLE* const steps_end = last - 9;
        do {
            add(sum, p);
            add(more, p + 3);
            add(sum, p + 6);
            add(more, p + 9);
            p += 12;
        } while (p <= steps_end);
    }
    if (last - p >= 3) {
        add(sum, p);
        add(more, p + 3);
        p += 6;
    }
    if (p <= last)
        add(sum, p);
    return sum + more;
}

// The `count` cells a pass listed in acc.retry (with the values they had in
// acc.retry_cell) get the row's exact brightness means as update_line adds
// them.
void retry_cells(const GridAccumulator& acc, const RowView& view, float* cells, int32_t count);

// Adds a row reduced from its sample sums to a line's brightness cells.
void update_line_linear(const GridAccumulator& acc, const RowView& view, float* cells, int32_t w);

// Sample sums of every cell of a row fit the 32-bit lanes SSE2 turns into
// doubles: a certified cell has fewer than certified_cell_pixels pixels.
inline constexpr int64_t largest_sample_total = 255 * (certified_cell_pixels - 1);

// Adds a row to a line that has rows already, from the cells' sample sums
// in acc.sample_totals alone: brightness as update_line_linear and, with
// `levels`, the colour levels as update_line, every channel in one pass
// over the line. `cells` holds each channel's cells of the line.
void update_line_fused(const GridAccumulator& acc, const RowView& view, float* const cells[CHANNEL_COUNT], int32_t w,
                       bool levels);
