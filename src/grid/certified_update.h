// Certified rounding: a cell updated from a double approximation of the
// row's mean where that provably rounds to the float the rule gives.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grid/fixed_sums.h"
#include "grid/grid_accumulator.h"

// Lanes below 2^small_lane_bits become doubles exactly through
// small_lanes_to_double.
inline constexpr int small_lane_bits = 52;
// Bits of a double's significand that rounding to float drops.
inline constexpr int float_dropped_bits = 52 - 23;
// |y - d| < 2^certified_error_exponent d between the rule's extended sum y
// and the double d a certified cell forms (update_line, step 3).
inline constexpr int certified_error_exponent = -44;
// near_tie flags the doubles whose dropped bits lie within
// 2^tie_window_bits steps of half a float step; the proof needs at least
// 2^(53 + certified_error_exponent) steps (update_line, step 4).
inline constexpr int tie_window_bits = 12;
// The tables' units (2^lsb_exponent) for which certified brightness keeps
// every value in float's normal range (update_line, step 5).
inline constexpr int certified_lsb_min = -100;
inline constexpr int certified_lsb_max = 30;
// Certified cells have fewer pixels than this, more than a JPEG row has.
inline constexpr int64_t certified_cell_pixels = int64_t{1} << 16;

// Whether the dropped bits of d lie within 2^tie_window_bits of
// 2^(float_dropped_bits - 1), half a float step: adding 2^tie_window_bits
// moves that range to the values from half a step on whose dropped bits
// above the window (tie_field) read half a step. The field lies in the low
// 32 bits, which near_tie_lanes and near_tie_quad rely on.
inline constexpr uint64_t tie_field = ((uint64_t{1} << float_dropped_bits) - 1) & ~((uint64_t{1} << (tie_window_bits + 1)) - 1);
static_assert(tie_field <= UINT32_MAX);
inline bool near_tie(double d)
{
    const uint64_t moved = std::bit_cast<uint64_t>(d) + (uint64_t{1} << tie_window_bits);
    return (moved & tie_field) == uint64_t{1} << (float_dropped_bits - 1);
}

#if defined(__SSE2__)
// near_tie of two values at once, as 32-bit lanes: lane 0 all ones for the
// first when it is near a tie, lane 2 for the second (lanes 1 and 3 are
// all ones always).
inline __m128i near_tie_lanes(__m128d d)
{
    const __m128i moved = _mm_add_epi64(_mm_castpd_si128(d), _mm_set1_epi64x(int64_t{1} << tie_window_bits));
    const __m128i field = _mm_and_si128(moved, _mm_set1_epi64x(static_cast<int64_t>(tie_field)));
    // Each value's high half is 0 after the mask and compares equal.
    return _mm_cmpeq_epi32(field, _mm_set1_epi64x(int64_t{1} << (float_dropped_bits - 1)));
}

// near_tie of a[0], a[1], b[0] and b[1], as 32-bit lanes in that order:
// from the low 32 bits of each alone, as tie_field and the carry into it
// lie in them (bits up to 31 of a sum depend on bits up to 31 of its terms).
inline __m128i near_tie_quad(__m128d a, __m128d b)
{
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i moved = _mm_add_epi32(low, _mm_set1_epi32(1 << tie_window_bits));
    return _mm_cmpeq_epi32(_mm_and_si128(moved, _mm_set1_epi32(static_cast<int32_t>(tie_field))),
                           _mm_set1_epi32(1 << (float_dropped_bits - 1)));
}

// near_tie of two values at once: bit 0 for the first, bit 2 for the second.
inline int near_tie_mask(__m128d d)
{
    return _mm_movemask_ps(_mm_castsi128_ps(near_tie_lanes(d))) & 5;
}
#endif

// A cell of a certified channel gets the row's approximation a of its mean
// as update_line's proof allows: float(d) for d = cell + a (d = a on a line
// without rows yet: Fresh), the rule from the exact mean where d is near a
// tie.
template <bool Fresh>
inline void certified_cell(const RowView& view, GridChannel channel, float& cell, double a, int32_t j)
{
    const double d = Fresh ? a : static_cast<double>(cell) + a;
    if (near_tie(d)) [[unlikely]]
        cell = rule_add(Fresh ? 0.0f : cell, exact_mean(view, channel, j));
    else
        cell = static_cast<float>(d);
}

template <bool Fresh>
inline void certified_cell(const RowView& view, GridChannel channel, float* cells, double a, int32_t j)
{
    certified_cell<Fresh>(view, channel, cells[j], a, j);
}

#if defined(__SSE2__)
// certified_cell of cells j and j + 1, lane by lane.
template <bool Fresh>
inline void certified_pair(const RowView& view, GridChannel channel, float* cells, int32_t j, __m128d a)
{
    auto* const at = reinterpret_cast<__m128i*>(cells + j);
    __m128d d = a;
    if constexpr (!Fresh)
        d = _mm_add_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(at))), a);
    if (near_tie_mask(d) == 0) [[likely]] {
        _mm_storel_epi64(at, _mm_castps_si128(_mm_cvtpd_ps(d)));
    } else {
        certified_cell<Fresh>(view, channel, cells, _mm_cvtsd_f64(a), j);
        certified_cell<Fresh>(view, channel, cells, _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)), j + 1);
    }
}

// certified_pair of cells j and j + 1 in Count channels from `first` on,
// with one test for all (near_tie of every value): where no value is near a tie every cell takes
// float(d), otherwise each channel goes through certified_pair again.
template <bool Fresh, int Count>
inline void certified_pairs(const RowView& view, float* const cells[CHANNEL_COUNT], GridChannel first, int32_t j,
                            const __m128d (&a)[Count])
{
    __m128d d[Count];
    for (int c = 0; c < Count; ++c) {
        d[c] = a[c];
        if constexpr (!Fresh)
            d[c] = _mm_add_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells[first + c] + j)))), a[c]);
    }
    // Four values a test (an odd channel out twice over).
    __m128i ties = _mm_setzero_si128();
    for (int c = 0; c < Count; c += 2)
        ties = _mm_or_si128(ties, near_tie_quad(d[c], d[c + 1 < Count ? c + 1 : c]));
    if (_mm_movemask_ps(_mm_castsi128_ps(ties)) == 0) [[likely]] {
        for (int c = 0; c < Count; ++c)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cells[first + c] + j), _mm_castps_si128(_mm_cvtpd_ps(d[c])));
    } else {
        for (int c = 0; c < Count; ++c)
            certified_pair<Fresh>(view, static_cast<GridChannel>(first + c), cells[first + c], j, a[c]);
    }
}

// Lanes 2 and 3 of x in lanes 0 and 1, from one instruction that leaves x
// (pshufd needs no copy first, as movehl would).
inline __m128 high_pair(__m128 x)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(3, 2, 3, 2)));
}

// The lanes of x, each below 2^small_lane_bits, as doubles: 2^52 + x has x
// as its significand's low bits, so or-ing x into 2^52 and taking 2^52 away
// again is exact.
inline __m128d small_lanes_to_double(__m128i x)
{
    const __m128d two_52 = _mm_set1_pd(0x1p52);
    return _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(x), two_52), two_52);
}
#endif

// Whether an image's brightness may be certified: exact fixed-point sums,
// tables >= 0, units in the certified range and cells narrow enough.
bool brightness_certified(const FixedSums& plan, bool tables_nonnegative, int64_t widest_cell);
// The same for the colour levels, whose units are fixed.
bool levels_certified(int64_t widest_cell);
// Whether every brightness sum of a cell of up to widest_cell pixels lies
// below 2^small_lane_bits units (plan exact).
bool brightness_sums_small(const FixedSums& plan, int64_t widest_cell);

// Adds the row's approximations of a certified channel to a line's cells
// (Fresh: to a line that has no row yet).
template <bool Fresh>
void update_line(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells, int32_t w);
// Adds a walked row (acc.walked_pairs: brightness and packed levels per
// cell) to a line's cells of every channel in one pass, brightness and
// levels both certified; `cells` holds each channel's cells of the line.
template <bool Fresh>
void update_line_walked(const GridAccumulator& acc, const RowView& view, float* const cells[CHANNEL_COUNT], int32_t w);
// The same for the cells `heads` lists (count of them) alone; the line
// holds head k at cells[k] when `compact`, at cells[heads[k]] otherwise.
template <bool Fresh>
void update_heads(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells,
                  const int32_t* heads, int32_t count, bool compact);
