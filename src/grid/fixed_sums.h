// Brightness sums in fixed point: integer adds in place of the rule's
// extended-precision sums, for the images where they provably agree.
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/grid_accumulator.h"

// The fixed-point tables for the tables an image of `samples` samples per
// pixel reads, and whether sums in them are exact for cells of up to
// `max_cell_pixels` pixels.
FixedSums plan_fixed_sums(int32_t samples, int64_t max_cell_pixels);

// The sum of red[r] + green[g] + blue[b] over the pixels p, p + 3, ...,
// last of a row of three samples per pixel. The order of the adds is free:
// the terms are integers (or lanes of integers) that cannot overflow.
template <typename T>
T rgb_sum(const T* red, const T* green, const T* blue, const JSAMPLE* p, const JSAMPLE* last)
{
    T sum{}, more{};
    // Four pixels from an 8-byte and a 4-byte word.
    for (; last - p >= 9; p += 12) {
        uint64_t x;
        uint32_t z;
        std::memcpy(&x, p, 8);
        std::memcpy(&z, p + 8, 4);
        sum += red[x & 255] + green[(x >> 8) & 255] + blue[(x >> 16) & 255] + red[(x >> 24) & 255];
        more += green[(x >> 32) & 255] + blue[(x >> 40) & 255] + red[(x >> 48) & 255] + green[x >> 56];
        sum += blue[z & 255] + red[(z >> 8) & 255] + green[(z >> 16) & 255] + blue[z >> 24];
    }
    for (; p <= last; p += 3)
        sum += red[p[0]] + green[p[1]] + blue[p[2]];
    return sum + more;
}

// The mean of n pixels whose fixed-point brightness sum is `sum`: the
// rule's mean, as the sum is exact.
long double fixed_mean(const FixedSums& plan, int64_t sum, int32_t n);

// The mean of cell j as the rule forms it: from the exact fixed-point
// brightness sum where the plan allows, from rule_mean otherwise.
long double exact_mean(const RowView& view, GridChannel channel, int32_t j);
