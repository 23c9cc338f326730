// Walked sums: the brightness sums (with the colour levels packed beside
// them) of every cell of a row in one walk along it, which costs less than
// summing each cell on its own: no set-up per cell, and the pixel two cells
// share is read once.
#pragma once

#include <cstdint>

#include "grid/grid_accumulator.h"

// For every cell j of a row of three samples per pixel, the sum of
// red[r] + green[g] + blue[b] over its pixels offsets[j], offsets[j] + 3,
// ..., offsets[j + 1] into sums[j].
//
// These are the sums rgb_sum forms, cell by cell, bit for bit: each cell's
// terms are the same integers (or lanes of integers), and they are exact in
// any order: FixedSums' plan is exact only where no partial sum of a cell
// can reach 2^62 units, and a packed lane holds the sum of up to
// most_packed_samples samples, which the grid checks against its widest
// cell before it packs. Cells share their boundary pixel with the next one,
// so the walk keeps that pixel's term (`carry`) and reads every pixel once.
template <typename T>
void walk_cell_sums(const T* red, const T* green, const T* blue, const JSAMPLE* row, const int32_t* offsets,
                    int32_t w, T* sums)
{
    T carry = red[row[0]] + green[row[1]] + blue[row[2]];
    for (int32_t j = 0; j < w; ++j) {
        T sum = carry;
        const JSAMPLE* const last = row + offsets[j + 1];
        for (const JSAMPLE* p = row + offsets[j] + 3; p <= last; p += 3) {
            carry = red[p[0]] + green[p[1]] + blue[p[2]];
            sum += carry;
        }
        sums[j] = sum;
    }
}
