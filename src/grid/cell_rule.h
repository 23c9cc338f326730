// The rule for a cell's value, written plainly: every sum term after term
// in extended precision (64-bit significand, rounding to nearest). This is
// what the grid's cells are; every shortcut beside it (fixed_sums.h,
// certified_update.h, linear_brightness.h, sample_sums.h) must give the
// bits these functions give, and the grid falls back on them wherever a
// shortcut cannot show that it does.
#pragma once

#include <cstdint>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

// The cell arrays in the order the accumulator indexes them.
enum GridChannel { CHANNEL_INTENSITY, CHANNEL_RED, CHANNEL_GREEN, CHANNEL_BLUE, CHANNEL_COUNT };

// The colour level of a sample, v / 255.
long double rule_level(JSAMPLE v);

// The mean over one row of the cell whose pixels start at sample offsets
// first, first + samples, ..., last: the brightness through the lookup
// tables (three samples per pixel: red + green + blue of the pixel, added
// into the sum; otherwise the gray value of its first sample), or the
// colour level of one channel (zero for rows without three samples). A
// cell of one pixel has its sum as its mean.
long double rule_mean(const JSAMPLE* row, int32_t first, int32_t last, int32_t samples, GridChannel channel);

// A cell's value after one more row's mean.
inline float rule_add(float cell, long double mean)
{
    return static_cast<float>(cell + mean);
}

// A line's value from the sum of the `rows` rows that went into it.
inline float rule_average(float sum, int32_t rows)
{
    return static_cast<float>(static_cast<long double>(sum) / rows);
}
