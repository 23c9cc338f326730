#include "grid/certified_update.h"

#include <algorithm>
#include <initializer_list>

#include "grid/fixed_sums.h"

bool brightness_certified(const FixedSums& plan, bool tables_nonnegative, int64_t widest_cell)
{
    return widest_cell < certified_cell_pixels && plan.exact && tables_nonnegative &&
           plan.lsb_exponent >= certified_lsb_min && plan.lsb_exponent <= certified_lsb_max;
}

bool levels_certified(int64_t widest_cell)
{
    return widest_cell < certified_cell_pixels;
}

// A sum has at most widest_cell terms of each table, none larger in size
// than the table's largest; the exact plan keeps that bound below 2^62, so
// it is formed without overflow.
bool brightness_sums_small(const FixedSums& plan, int64_t widest_cell)
{
    int64_t pixel = 0;
    for (const int64_t* table : {plan.red, plan.green, plan.blue}) {
        int64_t largest = 0;
        for (int v = 0; v < 256; ++v)
            largest = std::max(largest, table[v] < 0 ? -table[v] : table[v]);
        pixel += largest;
    }
    return widest_cell > 0 && pixel <= ((int64_t{1} << small_lane_bits) - 1) / widest_cell;
}

// The rule adds the row's mean m to a cell: cell = float(cell + m), the sum
// formed in extended precision (64-bit significand) from the stored float.
// A certified channel forms d = cell + a in double instead, a being the
// row's approximation of m, and keeps float(d) where that is provably the
// same float:
//
// 1. Certified channels never go below 0 (levels, and brightness when every
//    table value the image reads is >= 0), so cell, m, a, d >= 0, and a = 0
//    exactly when every term of the cell is 0, that is when m = 0.
// 2. |m - a| <= 2^-45 a. Colour: a = T * RN(1 / (255 n)) with T the exact
//    integer sample sum, two double roundings: |a - T/(255 n)| <= 2^-51 a.
//    The rule adds n < certified_cell_pixels (2^16) terms RN64(v / 255) >= 0
//    one after another: each term is off by at most 2^-64 of itself and the
//    sum of n terms by at most (n - 1) 2^-64 (1 + 2^-47) of the sum of the
//    terms, so the sum S has |S - T/255| < 2^-47 T/255, and
//    m = RN64(S / n) has |m - T/(255 n)| < 2^-46 T/(255 n). Brightness:
//    the fixed-point sum is exact, m = RN64(sum / n), and a is that sum and
//    2^lsb / n each rounded to double and multiplied: |a - m| <= 2^-50 a.
// 3. So with x = cell + m (real) and y = RN64(x), the value the rule
//    rounds to float: |x - (cell + a)| <= 2^-45 a <= 2^-45 d (1 + 2^-52),
//    |d - (cell + a)| <= 2^-53 d and |y - x| <= 2^-64 x, hence
//    |y - d| < 2^certified_error_exponent d = 2^-44 d.
// 4. For a normal float result, float(v) of a double v drops the low
//    float_dropped_bits (29) of its 52 stored significand bits, rounding to
//    nearest even; the values where the result changes are those whose
//    dropped bits are exactly 2^28 (half a float step). 2^-44 d is less
//    than 2^9 = 2^(53 + certified_error_exponent) steps of d's last bit
//    (d < 2^(e+1) for d in [2^e, 2^(e+1)), and 2^(e+1-44) = 2^9 2^(e-52)).
//    If the dropped bits of d are further than 2^tie_window_bits (2^12)
//    >= 2^9 steps from 2^28 (near_tie), no value within 2^-44 d of d is
//    half-way between two floats in d's binade; across the binade's ends,
//    the float step below 2^e is half the step above, and the nearest
//    half-way points lie 2^27 steps of d away (below) or are the ones
//    near_tie sees (above). So y and d lie in the same rounding interval
//    and float(y) == float(d).
// 5. d = 0 means cell = 0 and a = 0, so m = 0 and the result is 0. Every
//    other d lies in float's normal range: a colour level mean that is not
//    0 is at least 1 / (255 (2^16 - 1)), a brightness mean at least
//    2^(lsb - 16) (certified for lsb >= certified_lsb_min = -100 only), and
//    a cell sums fewer than 2^31 rows of means below 2^62 units of 2^lsb
//    (lsb <= certified_lsb_max = 30).
//
// Every cell near_tie flags is updated by the rule from the exact mean,
// formed again from the row. Some of them do round otherwise in d: a
// fixed-point sum of more than 53 bits (tables of widely spread values)
// can round to double onto a half-way point that the exact mean lies just
// above or below, and from there float(d) rounds to even.
template <bool Fresh>
void update_line(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells, int32_t w)
{
    const double* approx = acc.means.approx[channel].get();
    int32_t j = 0;
#if defined(__SSE2__)
    // Two cells at a time, the same arithmetic as certified_cell.
    for (const int32_t pairs_end = acc.vector_lanes ? w - 1 : 0; j < pairs_end; j += 2)
        certified_pair<Fresh>(view, channel, cells, j, _mm_loadu_pd(approx + j));
#endif
    for (; j < w; ++j)
        certified_cell<Fresh>(view, channel, cells, approx[j], j);
}

#if defined(__SSE2__)
namespace {

// What a walked row's updates read beside the cells.
struct WalkedRow {
    const FixedSums::Pair* pairs;
    const double* brightness_scale;
    const double* level_scale;
};

// The four channels of cells j to j + 3 of a walked row, as
// update_line_walked's proof has them: a[c][0] for cells j and j + 1,
// a[c][1] for j + 2 and j + 3. The lanes go to 32 bits (red and blue each
// from the half of the pair that holds it, green from the pair shifted to
// its lane) and to double by cvtdq2pd, exact below 2^31. With Small the
// brightness sums, below 2^small_lane_bits, go through small_lanes_to_double,
// exact as cvtsi2sd is.
template <bool Small>
inline void walked_quad_means(const WalkedRow& row, int32_t j, __m128d (&a)[CHANNEL_COUNT][2])
{
    const FixedSums::Pair* const pairs = row.pairs + j;
    const auto pair = [pairs](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + k)); };
    const __m128i p0 = pair(0), p1 = pair(1), p2 = pair(2), p3 = pair(3);
    for (int h = 0; h < 2; ++h) {
        const __m128d scale = _mm_loadu_pd(row.brightness_scale + j + 2 * h);
        if constexpr (Small) {
            const __m128i sums = h == 0 ? _mm_unpacklo_epi64(p0, p1) : _mm_unpacklo_epi64(p2, p3);
            a[CHANNEL_INTENSITY][h] = _mm_mul_pd(small_lanes_to_double(sums), scale);
        } else {
            a[CHANNEL_INTENSITY][h] = _mm_mul_pd(
                _mm_set_pd(static_cast<double>(pairs[2 * h + 1][0]), static_cast<double>(pairs[2 * h][0])), scale);
        }
    }
    const __m128i packed01 = _mm_unpackhi_epi64(p0, p1), packed23 = _mm_unpackhi_epi64(p2, p3);
    const auto low_halves = [](__m128i x, __m128i y) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const auto high_halves = [](__m128i x, __m128i y) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
    };
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(lane_mask));
    // Blue's lane starts 2 level_lane - 32 bits into the high half and runs
    // to its top bit, which is 0.
    const __m128i lanes[3] = {
        _mm_and_si128(low_halves(packed01, packed23), mask),
        _mm_and_si128(low_halves(_mm_srli_epi64(packed01, level_lane), _mm_srli_epi64(packed23, level_lane)), mask),
        _mm_srli_epi32(high_halves(packed01, packed23), 2 * level_lane - 32)};
    const __m128d scale01 = _mm_loadu_pd(row.level_scale + j), scale23 = _mm_loadu_pd(row.level_scale + j + 2);
    for (int c = 0; c < 3; ++c) {
        a[CHANNEL_RED + c][0] = _mm_mul_pd(_mm_cvtepi32_pd(lanes[c]), scale01);
        a[CHANNEL_RED + c][1] = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(lanes[c], _MM_SHUFFLE(3, 2, 3, 2))), scale23);
    }
}

// Cells j to j + 3 of channel c whose bits in `ties` (bit k for cell
// j + k) are set go through the rule from their values before, as
// certified_cell takes them; the others keep the float(d) stored already.
// Out of line, as it is rare.
template <bool Fresh>
[[gnu::noinline]] void certified_quad_ties(const RowView& view, GridChannel c, float* cells, int32_t j, __m128 before,
                                           int ties)
{
    float old[4];
    _mm_storeu_ps(old, before);
    for (int k = 0; k < 4; ++k)
        if (ties & (1 << k))
            cells[j + k] = rule_add(Fresh ? 0.0f : old[k], exact_mean(view, c, j + k));
}

// certified_cell of cells j to j + 3 in every channel, from the means
// walked_quad_means gives: every value stores float(d), then one test of
// all sixteen near_tie lanes, packed to a byte each (lanes are 0 or all
// ones, which the saturating packs keep) so that bit 4 c + k of the mask
// is channel c's lane k, cell j + k; the values it flags take the rule.
template <bool Fresh, bool Small>
inline void certified_quad(const RowView& view, const WalkedRow& row, float* const cells[CHANNEL_COUNT], int32_t j)
{
    static_assert(CHANNEL_COUNT == 4);
    __m128d a[CHANNEL_COUNT][2];
    walked_quad_means<Small>(row, j, a);
    __m128 stored[CHANNEL_COUNT];
    __m128i ties[CHANNEL_COUNT];
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        __m128d d0 = a[c][0], d1 = a[c][1];
        stored[c] = _mm_setzero_ps();
        if constexpr (!Fresh) {
            stored[c] = _mm_loadu_ps(cells[c] + j);
            d0 = _mm_add_pd(_mm_cvtps_pd(stored[c]), d0);
            d1 = _mm_add_pd(_mm_cvtps_pd(high_pair(stored[c])), d1);
        }
        ties[c] = near_tie_quad(d0, d1);
        _mm_storeu_ps(cells[c] + j, _mm_movelh_ps(_mm_cvtpd_ps(d0), _mm_cvtpd_ps(d1)));
    }
    const int flagged = _mm_movemask_epi8(
        _mm_packs_epi16(_mm_packs_epi32(ties[0], ties[1]), _mm_packs_epi32(ties[2], ties[3])));
    if (flagged != 0) [[unlikely]] {
        for (int c = 0; c < CHANNEL_COUNT; ++c)
            if (const int bits = flagged >> (4 * c) & 15)
                certified_quad_ties<Fresh>(view, static_cast<GridChannel>(c), cells[c], j, stored[c], bits);
    }
}

}  // namespace
#endif

// Per cell, the values reduce_row's walked rows and update_line form, with
// the same double operations in the same order: the brightness sum rounded
// to double times 2^lsb / n, each level's lane times RN(1 / (255 n)), then
// certified_cell. A lane is below 2^21 (level_lane bits), so
// small_lanes_to_double and cvtdq2pd give exactly the double its uint32
// converts to; SSE2 rounds each lane's product and sum as the scalar
// operation does, and cvtps2pd and cvtpd2ps are the scalar conversions lane
// by lane. A value takes float(d) where near_tie_quad's lane for it (near_tie
// of d) is clear, and the rule from its value before otherwise, as
// certified_cell decides; two cells at a time take certified_pairs. So every
// cell gets the float update_line gives it, and its proof holds.
template <bool Fresh>
void update_line_walked(const GridAccumulator& acc, const RowView& view, float* const line[CHANNEL_COUNT], int32_t w)
{
    // The cells' own stores could otherwise be the line's pointers, read
    // again after each.
    static_assert(CHANNEL_COUNT == 4);
    float* const cells[CHANNEL_COUNT] = {line[0], line[1], line[2], line[3]};
    const FixedSums::Pair* const pairs = acc.walked_pairs.get();
    const double* const brightness_scale = acc.brightness_scale.get();
    const double* const level_scale = acc.level_scale.get();
    int32_t j = 0;
#if defined(__SSE2__)
    const int32_t quads_end = acc.vector_lanes ? w - 3 : 0;
    const WalkedRow row{pairs, brightness_scale, level_scale};
    if (acc.small_brightness)
        for (; j < quads_end; j += 4)
            certified_quad<Fresh, true>(view, row, cells, j);
    else
        for (; j < quads_end; j += 4)
            certified_quad<Fresh, false>(view, row, cells, j);
    const __m128i mask = _mm_set1_epi64x(lane_mask);
    for (const int32_t pairs_end = acc.vector_lanes ? w - 1 : 0; j < pairs_end; j += 2) {
        const __m128i packed = _mm_unpackhi_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + j + 1)));
        const __m128d scale = _mm_loadu_pd(level_scale + j);
        const __m128i lanes[3] = {_mm_and_si128(packed, mask), _mm_and_si128(_mm_srli_epi64(packed, level_lane), mask),
                                  _mm_srli_epi64(packed, 2 * level_lane)};
        const __m128d a[CHANNEL_COUNT] = {
            _mm_mul_pd(_mm_set_pd(static_cast<double>(pairs[j + 1][0]), static_cast<double>(pairs[j][0])),
                       _mm_loadu_pd(brightness_scale + j)),
            _mm_mul_pd(small_lanes_to_double(lanes[0]), scale), _mm_mul_pd(small_lanes_to_double(lanes[1]), scale),
            _mm_mul_pd(small_lanes_to_double(lanes[2]), scale)};
        certified_pairs<Fresh>(view, cells, CHANNEL_INTENSITY, j, a);
    }
#endif
    for (; j < w; ++j) {
        const FixedSums::Pair x = pairs[j];
        certified_cell<Fresh>(view, CHANNEL_INTENSITY, cells[CHANNEL_INTENSITY], static_cast<double>(x[0]) * brightness_scale[j], j);
        const uint32_t lanes[3] = {static_cast<uint32_t>(x[1] & lane_mask),
                                   static_cast<uint32_t>((x[1] >> level_lane) & lane_mask),
                                   static_cast<uint32_t>(x[1] >> (2 * level_lane))};
        for (int c = 0; c < 3; ++c)
            certified_cell<Fresh>(view, static_cast<GridChannel>(CHANNEL_RED + c), cells[CHANNEL_RED + c],
                                  lanes[c] * level_scale[j], j);
    }
}

template <bool Fresh>
void update_heads(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells,
                  const int32_t* heads, int32_t count, bool compact)
{
    const double* approx = acc.means.approx[channel].get();
    for (int32_t k = 0; k < count; ++k)
        certified_cell<Fresh>(view, channel, cells[compact ? k : heads[k]], approx[heads[k]], heads[k]);
}

template void update_heads<false>(const GridAccumulator&, const RowView&, GridChannel, float*, const int32_t*,
                                  int32_t, bool);
template void update_heads<true>(const GridAccumulator&, const RowView&, GridChannel, float*, const int32_t*,
                                 int32_t, bool);
template void update_line<false>(const GridAccumulator&, const RowView&, GridChannel, float*, int32_t);
template void update_line<true>(const GridAccumulator&, const RowView&, GridChannel, float*, int32_t);
template void update_line_walked<false>(const GridAccumulator&, const RowView&, float* const[CHANNEL_COUNT], int32_t);
template void update_line_walked<true>(const GridAccumulator&, const RowView&, float* const[CHANNEL_COUNT], int32_t);
