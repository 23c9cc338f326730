// Walked sums: the brightness sums (with the colour levels packed beside
// them) of every cell of a row in one walk along it, which costs less than
// summing each cell on its own: no set-up per cell, and the pixel two cells
// share is read once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "grid/grid_accumulator.h"

// Adds the Count pixels from `at` on to `sum` through `add`, every other
// one into a second partial sum, which keeps the chains of adds short.
template <int Count, typename T, typename Add>
[[gnu::always_inline]] inline void add_pixels(T& sum, const JSAMPLE* at, const Add& add)
{
    if constexpr (Count > 1) {
        T more{};
#pragma GCC unroll 8
        for (int k = 0; k < Count; ++k)
            add(k % 2 == 0 ? sum : more, at + 3 * k);
        sum += more;
    } else if constexpr (Count == 1) {
        add(sum, at);
    }
}

// The walk below for cells whose pixels past the shared one number
// `Common` (or Common + 1) written out; other cells, and every cell when
// Common is 0, take the loop.
template <int Common, typename T>
void walk_cells(const T* red, const T* green, const T* blue, const JSAMPLE* row, const int32_t* offsets, int32_t w, T* sums)
{
    const auto term = [=](const JSAMPLE* p) { return red[p[0]] + green[p[1]] + blue[p[2]]; };
    // A pixel before a cell's last goes straight into a partial sum, which
    // spares an add.
    const auto add = [=](T& sum, const JSAMPLE* p) {
        sum += red[p[0]];
        sum += green[p[1]];
        sum += blue[p[2]];
    };
    T carry = term(row + offsets[0]);
    // The first sample no cell has read.
    const JSAMPLE* at = row + offsets[0] + 3;
    for (int32_t j = 0; j < w; ++j) {
        const JSAMPLE* const last = row + offsets[j + 1];
        T sum = carry;
        if (Common > 0 && (last - at == 3 * (Common - 1) || last - at == 3 * Common)) {
            if (last - at == 3 * Common) {
                add(sum, at);
                at += 3;
            }
            add_pixels<Common - 1>(sum, at, add);
            carry = term(last);
            sum += carry;
        } else {
            // Eight pixels a step, into two partial sums, against a bound
            // formed once: a test and a pointer step for eight pixels.
            T more{};
            if (last - at >= 24) {
                const JSAMPLE* const eights_end = last - 24;
                do {
                    for (int k = 0; k < 8; k += 2) {
                        add(sum, at + 3 * k);
                        add(more, at + 3 * k + 3);
                    }
                    at += 24;
                } while (at <= eights_end);
            }
            if (last - at >= 12) {
                add(sum, at);
                add(more, at + 3);
                add(sum, at + 6);
                add(more, at + 9);
                at += 12;
            }
            if (last - at >= 6) {
                add(sum, at);
                add(more, at + 3);
                at += 6;
            }
            if (at < last) {
                add(sum, at);
                at += 3;
            }
            if (at == last) {
                carry = term(last);
                sum += carry;
            }
            sum += more;
        }
        at = last + 3;
        sums[j] = sum;
    }
}

// For every cell j of a row of three samples per pixel, the sum of
// red[r] + green[g] + blue[b] over its pixels offsets[j], offsets[j] + 3,
// ..., offsets[j + 1] into sums[j]. offsets[0] is a pixel's first sample
// and the offsets do not fall.
//
// These are the sums rgb_sum forms, cell by cell, bit for bit: each cell's
// terms are the same integers (or lanes of integers), and they are exact in
// any order and grouping: FixedSums' plan is exact only where no partial
// sum of a cell can reach 2^62 units (its bound, a sum of the largest
// magnitudes, holds for every grouping of the terms), and a packed lane
// holds the sum of up to most_packed_samples samples, which the grid checks
// against its widest cell before it packs (the lanes never fall).
//
// Each cell reads each of its pixels once. Cells share their boundary
// pixel with the next one, so the walk keeps that pixel's term (`carry`)
// and `at`, the first sample no cell has read, is offsets[j] + 3 at the
// start of cell j (set so before the first, and to last + 3 after each).
// Cell j then adds carry (pixel offsets[j]) and the terms of at, at + 3,
// ..., last = offsets[j + 1]: written out, Common - 1 or Common pixels
// before last and last itself; in the loop, eights while eight remain
// before last, then four if four remain, two if two remain and one if one
// remains (so every pixel before last exactly once), then last
// unless last is offsets[j] (then the cell is that one pixel, which carry
// already holds). No sample past offsets[w] + 2 is read.
template <typename T>
void walk_cell_sums(const T* red, const T* green, const T* blue, const JSAMPLE* row, const int32_t* offsets, int32_t w,
                    T* sums)
{
    // Neighbouring cells differ by a pixel at most, so the narrowest of
    // the first few is the common width (any other only takes the loop).
    if (w <= 0)
        return;
    int32_t common = 0;
    for (int32_t j = 0; j < w && j < 4; ++j) {
        const int32_t n = (offsets[j + 1] - offsets[j]) / 3;
        common = j == 0 || n < common ? n : common;
    }
    switch (common) {
    case 1: return walk_cells<1>(red, green, blue, row, offsets, w, sums);
    case 2: return walk_cells<2>(red, green, blue, row, offsets, w, sums);
    case 3: return walk_cells<3>(red, green, blue, row, offsets, w, sums);
    case 4: return walk_cells<4>(red, green, blue, row, offsets, w, sums);
    case 5: return walk_cells<5>(red, green, blue, row, offsets, w, sums);
    case 6: return walk_cells<6>(red, green, blue, row, offsets, w, sums);
    case 7: return walk_cells<7>(red, green, blue, row, offsets, w, sums);
    case 8: return walk_cells<8>(red, green, blue, row, offsets, w, sums);
    default: return walk_cells<0>(red, green, blue, row, offsets, w, sums);
    }
}


// The cells' widths the marked walk reads in place of the offsets: Common
// when every cell has Common or Common + 1 pixels past the shared one and
// Common is one it writes out, wider[j] set for the cells of Common + 1;
// 0 otherwise.
inline constexpr int32_t most_marked_pixels = 8;
inline int32_t mark_cell_widths(const int32_t* offsets, int32_t w, uint8_t* wider)
{
    if (w <= 0)
        return 0;
    int32_t common = (offsets[1] - offsets[0]) / 3;
    for (int32_t j = 1; j < w; ++j)
        common = std::min(common, (offsets[j + 1] - offsets[j]) / 3);
    if (common < 1 || common > most_marked_pixels)
        return 0;
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = (offsets[j + 1] - offsets[j]) / 3;
        if (n > common + 1)
            return 0;
        wider[j] = n > common;
    }
    return common;
}

// walk_cells for rows whose cells mark_cell_widths marked, from their
// widths alone: cell j has Common + wider[j] pixels past the shared one, so
// with `at` = offsets[j] + 3 at its start, as in walk_cell_sums, it adds
// carry, the Common pixels from `at` on and, if it is wider, the one after
// them; the last pixel added is last = offsets[j + 1], whose term is the
// next carry, and `at` ends at last + 3. These are the terms walk_cells
// adds. No sample past offsets[w] + 2 is read.
template <int Common, typename T>
void walk_marked_cells(const T* red, const T* green, const T* blue, const JSAMPLE* row, int32_t first,
                       const uint8_t* wider, int32_t w, T* sums)
{
    static_assert(Common >= 1);
    const auto term = [=](const JSAMPLE* p) { return red[p[0]] + green[p[1]] + blue[p[2]]; };
    const auto add = [=](T& sum, const JSAMPLE* p) {
        sum += red[p[0]];
        sum += green[p[1]];
        sum += blue[p[2]];
    };
    T carry = term(row + first);
    const JSAMPLE* at = row + first + 3;
    // Forced inline: called from three places, the compiler may otherwise
    // keep it a call, which costs more than the cell's own work.
    const auto cell = [&](int32_t j) __attribute__((always_inline)) {
        T sum = carry;
        add_pixels<Common - 1>(sum, at, add);
        T end = term(at + 3 * (Common - 1));
        sum += end;
        if (wider[j]) {
            end = term(at + 3 * Common);
            sum += end;
            at += 3;
        }
        carry = end;
        at += 3 * Common;
        sums[j] = sum;
    };
    // Two cells an iteration, which halves the loop's own count.
    int32_t j = 0;
    for (; j + 2 <= w; j += 2) {
        cell(j);
        cell(j + 1);
    }
    if (j < w)
        cell(j);
}

// walk_cell_sums for a row whose cells' widths mark_cell_widths gave as
// `common` and `wider` (common 0: from the offsets).
template <typename T>
void walk_cell_sums(const T* red, const T* green, const T* blue, const JSAMPLE* row, const int32_t* offsets, int32_t w,
                    int32_t common, const uint8_t* wider, T* sums)
{
    switch (common) {
    case 1: return walk_marked_cells<1>(red, green, blue, row, offsets[0], wider, w, sums);
    case 2: return walk_marked_cells<2>(red, green, blue, row, offsets[0], wider, w, sums);
    case 3: return walk_marked_cells<3>(red, green, blue, row, offsets[0], wider, w, sums);
    case 4: return walk_marked_cells<4>(red, green, blue, row, offsets[0], wider, w, sums);
    case 5: return walk_marked_cells<5>(red, green, blue, row, offsets[0], wider, w, sums);
    case 6: return walk_marked_cells<6>(red, green, blue, row, offsets[0], wider, w, sums);
    case 7: return walk_marked_cells<7>(red, green, blue, row, offsets[0], wider, w, sums);
    case 8: return walk_marked_cells<8>(red, green, blue, row, offsets[0], wider, w, sums);
    default: return walk_cell_sums(red, green, blue, row, offsets, w, sums);
    }
}
