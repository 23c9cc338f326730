#include "grid/linear_brightness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/settings.h"
#include "grid/certified_update.h"
#include "grid/fixed_sums.h"
#include "grid/float_bits.h"

// Brightness as slope * v plus a bounded residual, for the three tables of
// an image whose tables are all >= 0. The slope lies half-way between the
// least and the largest table[v] / v, which makes the residuals' largest
// share of v about the smallest any slope gives (and so the undecided
// cells fewest); any slope would do for the proof. `error` is an upper
// bound of |table[v] - slope * v| / v over v = 1 .. 255: slope * v is exact
// in extended precision (53 + 8 bits), the difference and the quotient
// round by 2^-64 each, and the bound is raised by residual_raise, far past
// that, before it is rounded up to double.
LinearBrightness plan_linear_brightness()
{
    LinearBrightness linear;
    const float* tables[3] = {red_lut, green_lut, blue_lut};
    for (int c = 0; c < 3; ++c) {
        const float* table = tables[c];
        if (table[0] != 0)
            return {};
        long double least = table[1], largest = table[1];
        for (int v = 2; v < 256; ++v) {
            least = std::min(least, static_cast<long double>(table[v]) / v);
            largest = std::max(largest, static_cast<long double>(table[v]) / v);
        }
        const double slope = static_cast<double>((least + largest) / 2);
        long double worst = 0;
        for (int v = 1; v < 256; ++v)
            worst = std::max(worst, std::fabs(table[v] - static_cast<long double>(slope) * v) / v);
        const double error = worst == 0 ? 0.0 : next_up(static_cast<double>(worst * (1 + residual_raise)));
        if (error > most_linear_error * slope)
            return {};
        linear.slope[c] = slope;
        linear.error[c] = error;
        // Above the quotient and the product, as each rounded one lies
        // within half a step of the exact one.
        if (slope > 0)
            linear.share = std::max(linear.share, next_up(next_up(error / slope) * (1 + linear_slack)));
    }
    linear.usable = true;
    return linear;
}

namespace {

#if defined(__SSE2__)
// Cells j and j + 1 get float(lo) of their intervals around cell + a with
// bound b; the undecided ones are listed, with the values they had.
inline void add_linear_pair(float* cells, int32_t j, __m128d a, __m128d b, int32_t* retry, float* retry_cell,
                            int32_t& count)
{
    const __m128 stored = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + j)));
    int undecided;
    const __m128i lo = linear_pair(_mm_add_pd(_mm_cvtps_pd(stored), a), b, undecided);
    // Most pairs have no undecided cell: a test of both spares them the
    // listing, and a pair that has one lists both without a branch.
    if (undecided != 0) [[unlikely]] {
        retry[count] = j;
        retry_cell[count] = cells[j];
        count += undecided & 1;
        retry[count] = j + 1;
        retry_cell[count] = cells[j + 1];
        count += undecided >> 1;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + j), lo);
}
#endif

}  // namespace

int32_t linear_line_pass(const double* approx, const double* bound, float* cells, int32_t w, int32_t* retry,
                         float* retry_cell, bool vector_lanes)
{
    int32_t count = 0;
    int32_t j = 0;
#if defined(__SSE2__)
    // Two cells at a time, the same arithmetic as the loop below.
    const int32_t paired = vector_lanes ? w : 0;
    for (; j + 2 <= paired; j += 2) {
        add_linear_pair(cells, j, _mm_loadu_pd(approx + j), _mm_loadu_pd(bound + j), retry, retry_cell, count);
    }
#else
    (void)vector_lanes;
#endif
    for (; j < w; ++j) {
        const LinearCell cell = linear_cell(static_cast<double>(cells[j]) + approx[j], bound[j]);
        retry[count] = j;
        retry_cell[count] = cells[j];
        count += !cell.decided;
        cells[j] = cell.lo;
    }
    return count;
}

namespace {

// A cell the sample sums do not decide, from the exact brightness sum of
// its pixels: update_line's arithmetic, `cell` being the value it had.
inline void update_cell_exactly(const GridAccumulator& acc, const RowView& view, float* cells, float cell, int32_t j)
{
    const int32_t* const edges = view.offsets + j;
    const int64_t sum = retry_sum(acc.plan, view.row + edges[0], view.row + edges[1]);
    const double d = static_cast<double>(cell) + static_cast<double>(sum) * acc.brightness_scale[j];
    if (near_tie(d)) [[unlikely]]
        cells[j] = rule_add(cell, exact_mean(view, CHANNEL_INTENSITY, j));
    else
        cells[j] = static_cast<float>(d);
}

}  // namespace

void retry_cells(const GridAccumulator& acc, const RowView& view, float* cells, int32_t count)
{
    const int32_t* const retry = acc.retry.get();
    const float* const retry_cell = acc.retry_cell.get();
    for (int32_t k = 0; k < count; ++k)
        update_cell_exactly(acc, view, cells, retry_cell[k], retry[k]);
}

// The brightness of a row reduced from its sample sums (rows that go into a
// line that has linear_from_rows rows or more already). Each cell's mean m,
// as the rule forms it from the tables, is replaced by
// a = (slope . sums) / n, with a bound b on |m - a|, and the cell keeps
// float(d), d = cell + a in double, where every value within the error of d
// rounds to the same float:
//
// 1. Notation: a cell of n pixels with sample sums R, G, B; tables T_c with
//    T_c(v) = s_c v + r_c(v), |r_c(v)| <= e_c v (plan_linear_brightness);
//    s_c, e_c >= 0 as every table value is. The exact sum of the cell's
//    table values is S = L + D with L = s_r R + s_g G + s_b B and
//    |D| <= E = e_r R + e_g G + e_b B. Fixed point forms S exactly, so the
//    rule's mean is m = RN64(S / n) (S itself for n = 1), within 2^-64 of
//    S / n (relative).
// 2. a and b are L / n and E / n from three products, two sums and a
//    product by RN(1 / n) of terms >= 0 in double: six roundings, so
//    a = (L / n)(1 + t), b = (E / n)(1 + t') with |t|, |t'| < 2^-50. (Every
//    value here that is not 0 lies within 2^-300 .. 2^200, far from double's
//    subnormals and overflow, for the lsb range certified channels have.)
//    Hence |m - a| <= E / n + 2^-64 (L + E) / n + 2^-50 L / n
//    <= b + 2^-48 (a + b). Cells narrower than fewest_sampled_pixels take
//    a from their exact fixed-point sum and b = 0: |m - a| <= 2^-50 a
//    (update_line, step 2), within the same bound.
// 3. With y = RN64(cell + m), the value the rule rounds to float, and
//    d = RN(cell + a): |y - d| <= |m - a| + 2^-64 (cell + m) +
//    2^-53 (cell + a) <= b + 2^-46 (d + b).
// 4. The error taken is e = b + linear_slack (d + b), linear_slack = 2^-40,
//    formed with three roundings: e >= b + 2^-42 (d + b) >= |y - d| +
//    2^-43 (d + b). lo = RN(d - e) and hi = RN(d + e) move by at most
//    2^-53 (d + e) < 2^-43 (d + b) from the exact ends, so lo <= y <= hi,
//    and lo <= d <= hi.
// 5. Rounding to float is monotonic, so float(lo) <= float(y) <=
//    float(hi): when float(lo) and float(hi) are the same float, float(y)
//    is that float. Otherwise the cell's exact sum is formed again from
//    the row and update_line's rule applies (often on a line's third or
//    fourth row, where the cell is not much larger than the mean and b is
//    about half a float step of it; rarely later, as b stays while the
//    steps of the sum grow).
void update_line_linear(const GridAccumulator& acc, const RowView& view, float* cells, int32_t w)
{
    const int32_t count = linear_line_pass(acc.means.approx[CHANNEL_INTENSITY].get(), acc.means.bound.get(), cells, w,
                                           acc.retry.get(), acc.retry_cell.get(), acc.vector_lanes);
    retry_cells(acc, view, cells, count);
}

namespace {

// The fused pass lists the cells it leaves undecided by quads j to j + 3
// (j a multiple of 4): entry k holds j << retry_entry_shift, bit i set for
// cell j + i, and retry_cell[4 k + i] the value cell j + i had. Entries are
// kept only for quads with an undecided cell, so entry k is written at a
// quad past the k-th: the quads write retry_cell below 4 (w / 4) <= w, a
// last group of w % 4 cells below w, and the entries below w / 4 + 1, all
// within the w + 1 the arrays hold.
inline constexpr int retry_entry_shift = 2;
inline constexpr int32_t retry_quad = 4;
// j << 2 of a multiple of 4 leaves the low 4 bits, one a cell, free.
static_assert(retry_quad == 1 << retry_entry_shift);
// The pass takes cells of fewest_sampled_pixels or more, which share their
// last pixel, so a row of at most INT32_MAX pixels has at most
// INT32_MAX / (fewest_sampled_pixels - 1) of them, and every entry fits.
static_assert((int64_t{INT32_MAX} / (fewest_sampled_pixels - 1) << retry_entry_shift | 15) <= INT32_MAX);

#if defined(__SSE2__)
// Cells j to j + 3 of the three level lines, where near_tie flags some
// value: each cell through certified_cell from its value before and its a
// formed again (the sum is exact in double either way, and the product the
// one the lanes round), which decides it alone. Out of line, as it is rare.
[[gnu::noinline]] void level_quad_ties(const GridAccumulator& acc, const RowView& view,
                                       float* const lines[CHANNEL_COUNT], int32_t j)
{
    for (int c = 0; c < 3; ++c)
        for (int32_t k = j; k < j + 4; ++k)
            certified_cell<false>(view, static_cast<GridChannel>(CHANNEL_RED + c), lines[CHANNEL_RED + c],
                                  static_cast<double>(acc.sample_totals[c][k]) * acc.level_scale[k], k);
}
#endif

template <bool Levels>
int32_t fused_pass(const GridAccumulator& acc, const RowView& view, float* const cells[CHANNEL_COUNT], int32_t w)
{
    const LinearBrightness& linear = acc.linear;
    const uint32_t* const red_totals = acc.sample_totals[0].get();
    const uint32_t* const green_totals = acc.sample_totals[1].get();
    const uint32_t* const blue_totals = acc.sample_totals[2].get();
    const double* const count_scale = acc.count_scale.get();
    const double* const level_scale = acc.level_scale.get();
    // Held here, as the stores into the lines might otherwise be taken to
    // change them.
    float* const lines[CHANNEL_COUNT] = {cells[0], cells[1], cells[2], cells[3]};
    float* const brightness = lines[CHANNEL_INTENSITY];
    // The next entry and its values, moved on past each entry kept.
    int32_t* entry = acc.retry.get();
    float* entry_cells = acc.retry_cell.get();
    int32_t j = 0;
#if defined(__SSE2__)
    // Four cells at a time as two pairs of lanes, the same arithmetic as
    // the loop below, lane by lane.
    const __m128d slope[3] = {_mm_set1_pd(linear.slope[0]), _mm_set1_pd(linear.slope[1]), _mm_set1_pd(linear.slope[2])};
    const __m128d share = _mm_set1_pd(linear.share);
    const __m128d slack = _mm_set1_pd(linear_slack);
    // The scales come from new[], 16-byte aligned, and j is even: aligned
    // loads, which the products take as operands.
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
    const int32_t quads_end = acc.vector_lanes ? w - 3 : 0;
    for (; j < quads_end; j += 4) {
        __m128d sums[3][2];
        const uint32_t* const totals[3] = {red_totals, green_totals, blue_totals};
        for (int c = 0; c < 3; ++c) {
            const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(totals[c] + j));
            sums[c][0] = _mm_cvtepi32_pd(lanes);
            sums[c][1] = _mm_cvtepi32_pd(_mm_unpackhi_epi64(lanes, lanes));
        }
        const __m128 stored = _mm_loadu_ps(brightness + j);
        const __m128d before[2] = {_mm_cvtps_pd(stored), _mm_cvtps_pd(high_pair(stored))};
        __m128 ends[2];
        for (int h = 0; h < 2; ++h) {
            const __m128d scale = _mm_load_pd(count_scale + j + 2 * h);
            const __m128d a = _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(slope[0], sums[0][h]), _mm_mul_pd(slope[1], sums[1][h])),
                                                    _mm_mul_pd(slope[2], sums[2][h])),
                                         scale);
            const __m128d d = _mm_add_pd(before[h], a);
            const __m128d e = _mm_add_pd(_mm_mul_pd(share, a), _mm_mul_pd(slack, d));
            const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(d, e));
            const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(d, e));
            ends[0] = h == 0 ? lo : _mm_movelh_ps(ends[0], lo);
            ends[1] = h == 0 ? hi : _mm_movelh_ps(ends[1], hi);
        }
        // Lane i holds cell j + i's floats, whose bits differ where it is
        // undecided.
        const auto undecided = static_cast<uint32_t>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(ends[0]), _mm_castps_si128(ends[1])))) ^ 15);
        // Listed without a branch, as they come at random: the entry is
        // written always and kept (the pointers move past it) when any cell
        // is undecided.
        *entry = static_cast<int32_t>(static_cast<uint32_t>(j) << retry_entry_shift | undecided);
        _mm_storeu_ps(entry_cells, stored);
        const uint32_t kept = (undecided + 15) >> 4;
        entry += kept;
        entry_cells += retry_quad * kept;
        _mm_storeu_ps(brightness + j, ends[0]);
        if constexpr (Levels) {
            // certified_pairs' test over twelve values, three quads.
            __m128d d[3][2];
            __m128i ties = _mm_setzero_si128();
            for (int c = 0; c < 3; ++c) {
                const __m128 old = _mm_loadu_ps(lines[CHANNEL_RED + c] + j);
                d[c][0] = _mm_add_pd(_mm_cvtps_pd(old), _mm_mul_pd(sums[c][0], _mm_load_pd(level_scale + j)));
                d[c][1] = _mm_add_pd(_mm_cvtps_pd(high_pair(old)), _mm_mul_pd(sums[c][1], _mm_load_pd(level_scale + j + 2)));
                ties = _mm_or_si128(ties, near_tie_quad(d[c][0], d[c][1]));
            }
            if (_mm_movemask_ps(_mm_castsi128_ps(ties)) == 0) [[likely]] {
                for (int c = 0; c < 3; ++c)
                    _mm_storeu_ps(lines[CHANNEL_RED + c] + j, _mm_movelh_ps(_mm_cvtpd_ps(d[c][0]), _mm_cvtpd_ps(d[c][1])));
            } else {
                level_quad_ties(acc, view, lines, j);
            }
        }
    }
#endif
    // By quads, as the loop above lists them (j is a multiple of 4 here).
    for (; j < w; j += retry_quad) {
        int undecided = 0;
        for (int32_t k = j; k < j + retry_quad && k < w; ++k) {
            const double red = red_totals[k], green = green_totals[k], blue = blue_totals[k];
            const double a = (linear.slope[0] * red + linear.slope[1] * green + linear.slope[2] * blue) * count_scale[k];
            const double d = static_cast<double>(brightness[k]) + a;
            const double e = linear.share * a + linear_slack * d;
            const float lo = static_cast<float>(d - e);
            entry_cells[k - j] = brightness[k];
            undecided |= (std::bit_cast<uint32_t>(lo) != std::bit_cast<uint32_t>(static_cast<float>(d + e))) << (k - j);
            brightness[k] = lo;
            if constexpr (Levels) {
                const double sums[3] = {red, green, blue};
                for (int c = 0; c < 3; ++c)
                    certified_cell<false>(view, static_cast<GridChannel>(CHANNEL_RED + c), lines[CHANNEL_RED + c],
                                          sums[c] * level_scale[k], k);
            }
        }
        *entry = j << retry_entry_shift | undecided;
        entry += undecided != 0;
        entry_cells += retry_quad * (undecided != 0);
    }
    return static_cast<int32_t>(entry - acc.retry.get());
}

}  // namespace

// For every cell, the fused pass forms the values reduce_row and the two
// line updates form, with the same double operations in the same order,
// but for the error: a = (slope . sums) * RN(1 / n) as a sampled cell's
// mean, d = cell + a, e = RN(share a) + RN(linear_slack d) in place of
// update_line_linear's b and e, then its lo, hi and retry; each level as
// sum * RN(1 / (255 n)), given to certified_cell as update_line does.
//
// The error, with update_line_linear's notation (step 1): share >=
// (1 + 2^-40) e_c / s_c for every channel with s_c > 0 (one with s_c = 0
// has a table of 0s and e_c = 0), so B = (share / (1 + 2^-40)) a, a real
// number, has B >= (E / L) a, and a >= (L / n)(1 - 2^-50) (step 2) gives
// E / n <= B (1 + 2^-49); with L / n <= a (1 + 2^-49),
// |m - a| <= E / n + 2^-64 (L + E) / n + 2^-50 L / n <= B + 2^-47 (a + B),
// and step 3 gives |y - d| <= B + (2^-47 + 2^-53 + 2^-63)(d + B)
// < B + 2^-46 (d + B). Three roundings: e >= (share a + 2^-40 d)(1 - 2^-52)
// >= B + 2^-41 (d + B) >= |y - d| + 2^-42 (d + B). As share < 2^-19
// (most_linear_error), e < d, and lo = RN(d - e), hi = RN(d + e) move by at
// most 2^-52 d < 2^-42 (d + B) from the exact ends: lo <= y <= hi, and
// steps 4 and 5 hold as they stand. A cell left undecided is summed again
// from the row as there, so every cell gets the rule's float either way,
// though the cells retried may differ.
//
// The sums are integers below largest_sample_total < 2^31, so their
// conversion to double is exact both from uint32 and from SSE2's signed
// 32-bit lanes; SSE2 rounds each lane's product and sum as the scalar
// operation does (there is no fused multiply-add to contract them into).
// A quad's levels take float(d) only where near_tie_quad clears all twelve
// lanes (near_tie of each d), and otherwise each goes through
// certified_cell, which forms the same d and decides it alone. So every
// cell gets the float those updates give, and their proofs hold.
void update_line_fused(const GridAccumulator& acc, const RowView& view, float* const cells[CHANNEL_COUNT], int32_t w,
                       bool levels)
{
    const int32_t count = levels ? fused_pass<true>(acc, view, cells, w) : fused_pass<false>(acc, view, cells, w);
    // In locals, which the rare exact means' calls cannot change.
    const int32_t* const entries = acc.retry.get();
    const float* entry_cells = acc.retry_cell.get();
    float* const brightness = cells[CHANNEL_INTENSITY];
    for (int32_t k = 0; k < count; ++k, entry_cells += retry_quad) {
        const int32_t entry = entries[k];
        const int32_t j = entry >> retry_entry_shift & ~(retry_quad - 1);
        // A kept entry has a bit set.
        for (unsigned undecided = entry & ((1 << retry_quad) - 1); undecided != 0; undecided &= undecided - 1) {
            const int i = std::countr_zero(undecided);
            update_cell_exactly(acc, view, brightness, entry_cells[i], j + i);
        }
    }
}
