#include "grid/char_grid.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/messages.h"
#include "config/settings.h"

namespace {

// The colour level of a sample, v / 255 in extended precision: the term
// the channel sums add one after another.
struct LevelTable {
    long double level[256];
    constexpr LevelTable() : level{}
    {
        for (int v = 0; v < 256; ++v)
            level[v] = v / 255.0L;
    }
};
constexpr LevelTable levels;

// Bits of a lane in FixedSums' pairs, and the most samples one can sum.
constexpr int level_lane = 21;
constexpr int64_t lane_mask = (int64_t{1} << level_lane) - 1;
constexpr int64_t most_packed_samples = lane_mask / 255;

// Rows a line must have before its brightness is taken from sample sums.
constexpr int32_t linear_from_rows = 2;
// Cells of fewer pixels keep the table sums on those rows too.
constexpr int32_t fewest_sampled_pixels = 10;

[[noreturn]] void out_of_memory(CharGrid* grid)
{
    std::fputs(msg::grid_memory, stderr);
    grid_destroy(grid);
    std::exit(1);
}

// The three maths-library calls the grid needs, done on the bits: linking
// that library costs every run about a tenth of a millisecond to load it.
//
// x * 2^k, as std::ldexp gives it: the tables' exponents keep |k| below 200
// and every x here (a sum, a bound or a table value) is 0 or within 2^200 of
// 1, so the product is exact, far inside long double's range.
long double scale_by_power_of_two(long double x, int k)
{
    assert(k > -1023 && k < 1024);
    return x * std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
}

// The exponent std::frexp gives a finite f != 0: |f| = m * 2^e with m in
// [0.5, 1).
int frexp_exponent(float f)
{
    const uint32_t bits = std::bit_cast<uint32_t>(f) & 0x7fffffffu;
    const int biased = static_cast<int>(bits >> 23);
    // A subnormal is bits * 2^-149.
    return biased != 0 ? biased - 126 : std::bit_width(bits) - 149;
}

// The next double above a finite x > 0.
double next_up(double x)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) + 1);
}

template <typename T>
std::unique_ptr<T[]> allocate(int64_t count)
{
    if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    // new[] of zero elements still yields a distinct pointer, so an empty
    // grid is not mistaken for a failed allocation.
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

int64_t cell_count(const CharGrid* grid)
{
    return static_cast<int64_t>(grid->columns) * grid->rows;
}

// Decides, once per image, whether the brightness sums may be formed in
// fixed point, and fills the integer tables if so. They may when every table
// value is a multiple of 2^lsb_exponent and no partial sum of a cell can
// reach 2^62 of those units: then no sum formed in extended precision
// (64-bit significand) ever rounds, and exact sums do not depend on the
// order of their terms, so integer adds in any order give the identical
// result.
FixedSums plan_fixed_sums(int32_t samples, int64_t max_cell_pixels)
{
    FixedSums fixed;
    const float* tables[3] = {red_lut, green_lut, blue_lut};
    const int count = samples == 3 ? 3 : 1;
    if (samples != 3)
        tables[0] = gray_lut;

    int lsb = std::numeric_limits<int>::max();
    long double pixel_bound = 0;
    for (int t = 0; t < count; ++t) {
        long double largest = 0;
        for (int v = 0; v < 256; ++v) {
            const float f = tables[t][v];
            if (!std::isfinite(f))
                return fixed;
            if (f == 0)
                continue;
            // f is a 24-bit integer times 2^(exponent - 24).
            lsb = std::min(lsb, frexp_exponent(f) - 24);
            largest = std::max(largest, static_cast<long double>(std::fabs(f)));
        }
        pixel_bound += largest;
    }
    if (lsb == std::numeric_limits<int>::max())
        lsb = 0;

    fixed.exact = scale_by_power_of_two(pixel_bound * max_cell_pixels, -lsb) < 0x1p62L;
    fixed.lsb_exponent = lsb;
    if (!fixed.exact)
        return fixed;
    // Only the tables this image reads were bounded above; an unused one
    // (a huge red weight on a gray image) need not fit in 64 bits.
    const auto to_fixed = [lsb](float f) { return static_cast<int64_t>(scale_by_power_of_two(f, -lsb)); };
    for (int v = 0; v < 256; ++v) {
        if (samples == 3) {
            fixed.red[v] = to_fixed(red_lut[v]);
            fixed.green[v] = to_fixed(green_lut[v]);
            fixed.blue[v] = to_fixed(blue_lut[v]);
            fixed.red_pair[v] = FixedSums::Pair{fixed.red[v], v};
            fixed.green_pair[v] = FixedSums::Pair{fixed.green[v], int64_t{v} << level_lane};
            fixed.blue_pair[v] = FixedSums::Pair{fixed.blue[v], int64_t{v} << (2 * level_lane)};
        } else {
            fixed.gray[v] = to_fixed(gray_lut[v]);
        }
    }
    return fixed;
}

// Dividing by 1 is exact, so it can be left out.
long double mean(long double sum, int32_t n)
{
    return n == 1 ? sum : sum / n;
}

// Enlarging maps many cells to the same single pixel; such a cell has the
// means of the one before it.
bool same_pixels_as_previous(const int32_t* offsets, int32_t j)
{
    return j > 0 && offsets[j - 1] == offsets[j] && offsets[j] == offsets[j + 1];
}

// Where one row's pixels lie and how the image's sums are formed: enough to
// form any cell's mean again exactly.
struct RowView {
    const JSAMPLE* row;
    const int32_t* offsets;
    int32_t samples;
    const FixedSums* plan;
};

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

// The mean of cell j as the rules form it: the brightness sum (exact in
// fixed point where the plan allows, else one term after another in
// extended precision) or a channel sum of the levels v / 255 one after
// another in extended precision, divided by the pixel count.
long double exact_mean(const RowView& view, GridChannel channel, int32_t j)
{
    const int32_t s = view.samples;
    const JSAMPLE* row = view.row;
    if (channel == CHANNEL_INTENSITY && s == 3 && view.plan->exact) {
        const FixedSums& plan = *view.plan;
        const int64_t fixed = rgb_sum(plan.red, plan.green, plan.blue, row + view.offsets[j], row + view.offsets[j + 1]);
        return mean(scale_by_power_of_two(static_cast<long double>(fixed), plan.lsb_exponent),
                    (view.offsets[j + 1] - view.offsets[j]) / 3 + 1);
    }
    long double sum = 0;
    int64_t fixed_sum = 0;
    int32_t n = 0;
    for (int32_t o = view.offsets[j]; o <= view.offsets[j + 1]; o += s, ++n) {
        const JSAMPLE* p = row + o;
        if (channel != CHANNEL_INTENSITY)
            sum += levels.level[p[channel - CHANNEL_RED]];
        else if (s != 3)
            fixed_sum += view.plan->gray[p[0]];
        else if (view.plan->exact)
            fixed_sum += view.plan->red[p[0]] + view.plan->green[p[1]] + view.plan->blue[p[2]];
        else
            sum += static_cast<long double>(red_lut[p[0]]) + green_lut[p[1]] + blue_lut[p[2]];
    }
    if (channel == CHANNEL_INTENSITY && (s != 3 || view.plan->exact))
        sum = scale_by_power_of_two(static_cast<long double>(fixed_sum), view.plan->lsb_exponent);
    return mean(sum, n);
}

// Residuals of the linear brightness (see update_line_linear) past this
// share of the slope would send most cells to the exact sums.
constexpr double most_linear_error = 0x1p-20;

// Brightness as slope * v plus a bounded residual, for the three tables of
// an image whose tables are all >= 0. `error` is an upper bound of
// |table[v] - slope * v| / v over v = 1 .. 255: slope * v is exact in
// extended precision (53 + 8 bits), the difference and the quotient round
// by 2^-64 each, and the bound is raised far past that before it is rounded
// up to double.
LinearBrightness plan_linear_brightness()
{
    LinearBrightness linear;
    const float* tables[3] = {red_lut, green_lut, blue_lut};
    for (int c = 0; c < 3; ++c) {
        const float* table = tables[c];
        if (table[0] != 0)
            return {};
        const double slope = table[255] / 255.0;
        long double worst = 0;
        for (int v = 1; v < 256; ++v)
            worst = std::max(worst, std::fabs(table[v] - static_cast<long double>(slope) * v) / v);
        const double error = worst == 0 ? 0.0 : next_up(static_cast<double>(worst * (1 + 0x1p-40L)));
        if (error > most_linear_error * slope)
            return {};
        linear.slope[c] = slope;
        linear.error[c] = error;
    }
    linear.usable = true;
    return linear;
}

struct SampleSums {
    uint32_t red = 0, green = 0, blue = 0;
};

#if defined(__SSE2__)
// Sixteen pixels are 48 bytes, and byte k of them is sample k % 3 of its
// pixel: `channel` picks each channel's bytes from the three 16-byte blocks
// (every byte position holds that channel in exactly one of them), and
// `first[c][b]` keeps, of those picked bytes, the ones of the first b bytes.
struct SampleMasks {
    alignas(16) uint8_t channel[3][48];
    alignas(16) uint8_t first[3][49][16];
    constexpr SampleMasks() : channel{}, first{}
    {
        for (int k = 0; k < 48; ++k) {
            channel[k % 3][k] = 0xff;
            for (int b = k + 1; b <= 48; ++b)
                first[k % 3][b][k % 16] = 0xff;
        }
    }
};
constexpr SampleMasks sample_masks;

struct ChannelBytes {
    __m128i c[3];
};

ChannelBytes channel_bytes(const JSAMPLE* at)
{
    ChannelBytes bytes;
    const auto* block = reinterpret_cast<const __m128i*>(at);
    const __m128i b0 = _mm_loadu_si128(block), b1 = _mm_loadu_si128(block + 1), b2 = _mm_loadu_si128(block + 2);
    for (int c = 0; c < 3; ++c) {
        const auto* m = reinterpret_cast<const __m128i*>(sample_masks.channel[c]);
        bytes.c[c] = _mm_or_si128(_mm_or_si128(_mm_and_si128(b0, _mm_load_si128(m)), _mm_and_si128(b1, _mm_load_si128(m + 1))),
                                  _mm_and_si128(b2, _mm_load_si128(m + 2)));
    }
    return bytes;
}

inline uint32_t lane_total(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}
#endif

// The sums of the red, green and blue samples of the pixels p .. last of a
// row of three samples per pixel whose last pixel ends at `end`. A cell of
// up to 16 pixels is one block masked to them. A wider one goes in 16-pixel
// blocks up to `last`, the last block masked to the pixels it has, and
// `last` on its own: it is often the one pixel past a whole number of
// blocks, as cells share their last pixel with the next one. Integer sums
// below 2^32 (a row has fewer than 2^16 pixels): the order of the adds does
// not matter.
inline SampleSums sample_sums(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total[3] = {zero, zero, zero};
    // The samples among the first `bytes` bytes of the block at `at`.
    const auto add_first = [&](const JSAMPLE* at, std::ptrdiff_t bytes) {
        // A block that would read past the row's last pixel is copied,
        // zeros after it.
        alignas(16) JSAMPLE tail[48];
        if (end - at < 48) [[unlikely]] {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, at, static_cast<std::size_t>(end - at));
            at = tail;
        }
        const ChannelBytes channels = channel_bytes(at);
        for (int c = 0; c < 3; ++c) {
            const auto* first = reinterpret_cast<const __m128i*>(sample_masks.first[c][bytes]);
            total[c] = _mm_add_epi64(total[c], _mm_sad_epu8(_mm_and_si128(channels.c[c], _mm_load_si128(first)), zero));
        }
    };
    if (last + 3 - p <= 48) {
        add_first(p, last + 3 - p);
        return {lane_total(total[0]), lane_total(total[1]), lane_total(total[2])};
    }
    for (; last - p >= 48; p += 48) {
        const ChannelBytes channels = channel_bytes(p);
        for (int c = 0; c < 3; ++c)
            total[c] = _mm_add_epi64(total[c], _mm_sad_epu8(channels.c[c], zero));
    }
    if (last > p)
        add_first(p, last - p);
    return {lane_total(total[0]) + last[0], lane_total(total[1]) + last[1], lane_total(total[2]) + last[2]};
#else
    (void)end;
    SampleSums sums;
    for (; p <= last; p += 3) {
        sums.red += p[0];
        sums.green += p[1];
        sums.blue += p[2];
    }
    return sums;
#endif
}

// Reduces one row to per-cell means: brightness from the fixed-point tables
// (or term by term where the plan is not exact), colour levels from integer
// sums of the samples. Certified channels get a double approximation, the
// others the exact mean.
template <bool Rgb, bool Colors, bool Linear>
void reduce_row(GridAccumulator& acc, const RowView& view, int32_t w)
{
    RowMeans& means = acc.means;
    const FixedSums& plan = acc.plan;
    const int32_t* offsets = view.offsets;
    const JSAMPLE* const end = view.row + offsets[w] + 3;
    const int32_t stride = Rgb ? 3 : view.samples;
    const int channels = Colors ? CHANNEL_COUNT : 1;
    for (int32_t j = 0; j < w; ++j) {
        // Linear rows have no cell of one pixel, so no repeats.
        if (!Linear && same_pixels_as_previous(offsets, j)) {
            for (int c = 0; c < channels; ++c) {
                if (acc.certified[c])
                    means.approx[c][j] = means.approx[c][j - 1];
                else
                    means.exact[c][j] = means.exact[c][j - 1];
            }
            if constexpr (Linear)
                means.bound[j] = means.bound[j - 1];
            continue;
        }
        const JSAMPLE* p = view.row + offsets[j];
        const JSAMPLE* last = view.row + offsets[j + 1];
        const int32_t n = static_cast<int32_t>(last - p) / stride + 1;
        int64_t sum = 0;
        uint32_t red = 0, green = 0, blue = 0;
        // Narrow cells cost little in table reads and much in the fixed
        // cost of the sample sums.
        const bool sampled = Linear && n >= fewest_sampled_pixels;
        if (sampled) {
            const SampleSums samples = sample_sums(p, last, end);
            red = samples.red;
            green = samples.green;
            blue = samples.blue;
            const LinearBrightness& linear = acc.linear;
            const double scale = acc.count_scale[j];
            means.approx[CHANNEL_INTENSITY][j] =
                (linear.slope[0] * red + linear.slope[1] * green + linear.slope[2] * blue) * scale;
            means.bound[j] = (linear.error[0] * red + linear.error[1] * green + linear.error[2] * blue) * scale;
        } else if constexpr (Rgb) {
            if (plan.exact && Colors && acc.packed_levels) {
                const FixedSums::Pair both = rgb_sum(plan.red_pair, plan.green_pair, plan.blue_pair, p, last);
                sum = both[0];
                red = static_cast<uint32_t>(both[1] & lane_mask);
                green = static_cast<uint32_t>((both[1] >> level_lane) & lane_mask);
                blue = static_cast<uint32_t>(both[1] >> (2 * level_lane));
            } else if (plan.exact) {
                sum = rgb_sum(plan.red, plan.green, plan.blue, p, last);
                if constexpr (Colors) {
                    // Cells too wide for the packed lanes.
                    for (; p <= last; p += 3) {
                        red += p[0];
                        green += p[1];
                        blue += p[2];
                    }
                }
            } else if constexpr (Colors) {
                for (; p <= last; p += 3) {
                    red += p[0];
                    green += p[1];
                    blue += p[2];
                }
            }
        } else {
            for (; p <= last; p += stride)
                sum += plan.gray[p[0]];
        }

        if (Linear && !sampled) {
            means.approx[CHANNEL_INTENSITY][j] = static_cast<double>(sum) * acc.brightness_scale[j];
            means.bound[j] = 0;
        } else if (!Linear) {
            if (acc.certified[CHANNEL_INTENSITY])
                means.approx[CHANNEL_INTENSITY][j] = static_cast<double>(sum) * acc.brightness_scale[j];
            else if (plan.exact || !Rgb)
                means.exact[CHANNEL_INTENSITY][j] = mean(scale_by_power_of_two(static_cast<long double>(sum), plan.lsb_exponent), n);
            else
                means.exact[CHANNEL_INTENSITY][j] = exact_mean(view, CHANNEL_INTENSITY, j);
        }
        if constexpr (Colors) {
            // The three colour channels are certified alike.
            if (acc.certified[CHANNEL_RED]) {
                const double scale = acc.level_scale[j];
                means.approx[CHANNEL_RED][j] = red * scale;
                means.approx[CHANNEL_GREEN][j] = green * scale;
                means.approx[CHANNEL_BLUE][j] = blue * scale;
            } else {
                for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c)
                    means.exact[c][j] = exact_mean(view, static_cast<GridChannel>(c), j);
            }
        }
    }
}

// A line's cells get the row's means added: cell = float(cell + mean), the
// sum formed in extended precision (64-bit significand) from the stored
// float and the mean as the rules form it, m. A certified channel forms
// d = cell + a in double instead, a being the row's approximation of m, and
// keeps float(d) where that is provably the same float:
//
// 1. Certified channels never go below 0 (levels, and brightness when every
//    table value the image reads is >= 0), so cell, m, a, d >= 0, and a = 0
//    exactly when every term of the cell is 0, that is when m = 0.
// 2. |m - a| <= 2^-45 a. Colour: a = T * RN(1 / (255 n)) with T the exact
//    integer sample sum, two double roundings: |a - T/(255 n)| <= 2^-51 a.
//    The rules add n < 2^16 terms RN64(v / 255) >= 0 one after another
//    (JPEG rows have fewer than 2^16 pixels; wider cells are not
//    certified): each term is off by at most 2^-64 of itself and the sum
//    of n terms by at most (n - 1) 2^-64 (1 + 2^-47) of the sum of the
//    terms, so the sum S has |S - T/255| < 2^-47 T/255, and
//    m = RN64(S / n) has |m - T/(255 n)| < 2^-46 T/(255 n). Brightness:
//    the fixed-point sum is exact, m = RN64(sum / n), and a is that sum and
//    2^lsb / n each rounded to double and multiplied: |a - m| <= 2^-50 a.
// 3. So with x = cell + m (real) and y = RN64(x), the value the rules
//    round to float: |x - (cell + a)| <= 2^-45 a <= 2^-45 d (1 + 2^-52),
//    |d - (cell + a)| <= 2^-53 d and |y - x| <= 2^-64 x, hence
//    |y - d| < 2^-44 d.
// 4. For a normal float result, float(v) of a double v drops the low 29 of
//    its 52 stored significand bits, rounding to nearest even; the values
//    where the result changes are those whose dropped bits are exactly
//    2^28 (half a float step). 2^-44 d is less than 2^9 steps of d's last
//    bit (d < 2^(e+1) for d in [2^e, 2^(e+1)), and 2^(e+1-44) = 2^9 2^(e-52)).
//    If the dropped bits of d are further than 2^12 >= 2^9 steps from 2^28
//    (near_tie), no value within 2^-44 d of d is half-way between two
//    floats in d's binade; across the binade's ends, the float step below
//    2^e is half the step above, and the nearest half-way points lie 2^27
//    steps of d away (below) or are the ones near_tie sees (above). So y
//    and d lie in the same rounding interval and float(y) == float(d).
// 5. d = 0 means cell = 0 and a = 0, so m = 0 and the result is 0. Every
//    other d lies in float's normal range: a colour level mean that is not
//    0 is at least 1 / (255 (2^16 - 1)), a brightness mean at least
//    2^(lsb - 16) (certified for lsb >= -100 only), and a cell sums fewer
//    than 2^31 rows of means below 2^62 units of 2^lsb (lsb <= 30).
//
// Every other cell, and every cell of a channel that is not certified, is
// updated from the exact mean, formed again from the row where needed.
// Whether the low 29 bits of d lie within 2^12 of 2^28, half a float step:
// adding 2^12 moves that range to the 2^13 values from 2^28 on, those whose
// bits 13 to 28 read 2^15.
inline bool near_tie(double d)
{
    return (((std::bit_cast<uint64_t>(d) + (uint64_t{1} << 12)) >> 13) & 0xffff) == 0x8000;
}

#if defined(__SSE2__)
// near_tie of two values at once: bit 0 for the first, bit 2 for the second.
inline int near_tie_mask(__m128d d)
{
    const __m128i moved = _mm_srli_epi64(_mm_add_epi64(_mm_castpd_si128(d), _mm_set1_epi64x(1 << 12)), 13);
    const __m128i field = _mm_and_si128(moved, _mm_set1_epi64x(0xffff));
    // Each value's high half is 0 after the mask and compares equal.
    const __m128i hit = _mm_cmpeq_epi32(field, _mm_set1_epi64x(0x8000));
    return _mm_movemask_ps(_mm_castsi128_ps(hit)) & 5;
}
#endif

template <bool Fresh>
void update_cell(const RowView& view, GridChannel channel, float* cells, const double* approx, int32_t j)
{
    const double d = Fresh ? approx[j] : static_cast<double>(cells[j]) + approx[j];
    if (near_tie(d)) [[unlikely]]
        cells[j] = static_cast<float>((Fresh ? 0.0L : cells[j]) + exact_mean(view, channel, j));
    else
        cells[j] = static_cast<float>(d);
}

template <bool Fresh>
void update_line(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells, int32_t w)
{
    if (!acc.certified[channel]) {
        const long double* exact = acc.means.exact[channel].get();
        for (int32_t j = 0; j < w; ++j)
            cells[j] = static_cast<float>((Fresh ? 0.0L : cells[j]) + exact[j]);
        return;
    }
    const double* approx = acc.means.approx[channel].get();
    int32_t j = 0;
#if defined(__SSE2__)
    // Two cells at a time, the same arithmetic as update_cell.
    for (; j + 2 <= w; j += 2) {
        const __m128d a = _mm_loadu_pd(approx + j);
        __m128d d = a;
        if constexpr (!Fresh)
            d = _mm_add_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + j)))), a);
        if (near_tie_mask(d) == 0) [[likely]] {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + j), _mm_castps_si128(_mm_cvtpd_ps(d)));
        } else {
            update_cell<Fresh>(view, channel, cells, approx, j);
            update_cell<Fresh>(view, channel, cells, approx, j + 1);
        }
    }
#endif
    for (; j < w; ++j)
        update_cell<Fresh>(view, channel, cells, approx, j);
}

// The brightness of a row reduced from its sample sums (rows that go into a
// line that has two rows or more already). Each cell's mean m, as the rules
// form it from the tables, is replaced by a = (slope . sums) / n, with a
// bound b on |m - a|, and the cell keeps float(d), d = cell + a in double,
// where every value within the error of d rounds to the same float:
//
// 1. Notation: a cell of n pixels with sample sums R, G, B; tables T_c with
//    T_c(v) = s_c v + r_c(v), |r_c(v)| <= e_c v (plan_linear_brightness);
//    s_c, e_c >= 0 as every table value is. The exact sum of the cell's
//    table values is S = L + D with L = s_r R + s_g G + s_b B and
//    |D| <= E = e_r R + e_g G + e_b B. Fixed point forms S exactly, so the
//    rules' mean is m = RN64(S / n) (S itself for n = 1), within 2^-64 of
//    S / n (relative).
// 2. a and b are L / n and E / n from three products, two sums and a
//    product by RN(1 / n) of terms >= 0 in double: six roundings, so
//    a = (L / n)(1 + t), b = (E / n)(1 + t') with |t|, |t'| < 2^-50. (Every
//    value here that is not 0 lies within 2^-300 .. 2^200, far from double's
//    subnormals and overflow, for the lsb range certified channels have.)
//    Hence |m - a| <= E / n + 2^-64 (L + E) / n + 2^-50 L / n
//    <= b + 2^-48 (a + b). Cells narrower than fewest_sampled_pixels take
//    a from their exact fixed-point sum and b = 0: |m - a| <= 2^-50 a
//    (update_line, 2.), within the same bound.
// 3. With y = RN64(cell + m), the value the rules round to float, and
//    d = RN(cell + a): |y - d| <= |m - a| + 2^-64 (cell + m) +
//    2^-53 (cell + a) <= b + 2^-46 (d + b).
// 4. The error taken is e = b + 2^-40 (d + b), formed with three roundings:
//    e >= b + 2^-42 (d + b) >= |y - d| + 2^-43 (d + b). lo = RN(d - e) and
//    hi = RN(d + e) move by at most 2^-53 (d + e) < 2^-43 (d + b) from the
//    exact ends, so lo <= y <= hi, and lo <= d <= hi.
// 5. Rounding to float is monotonic, so float(lo) <= float(y) <=
//    float(hi): when float(lo) and float(hi) are the same float, float(y)
//    is that float. Otherwise the cell's exact sum is formed again from
//    the row and update_cell's rule applies (often on a line's third or
//    fourth row, where the cell is not much larger than the mean and b is
//    about half a float step of it; rarely later, as b stays while the
//    steps of the sum grow).
//
// A cell the sample sums do not decide, from the exact brightness sum of
// its pixels: update_cell's arithmetic, `cell` being the value it had.
void update_cell_exactly(const GridAccumulator& acc, const RowView& view, float* cells, float cell, int32_t j)
{
    const FixedSums& plan = acc.plan;
    const int64_t sum = rgb_sum(plan.red, plan.green, plan.blue, view.row + view.offsets[j], view.row + view.offsets[j + 1]);
    const double d = static_cast<double>(cell) + static_cast<double>(sum) * acc.brightness_scale[j];
    if (near_tie(d)) [[unlikely]]
        cells[j] = static_cast<float>(cell + exact_mean(view, CHANNEL_INTENSITY, j));
    else
        cells[j] = static_cast<float>(d);
}

// Every cell gets float(lo); the ones whose float(lo) and float(hi) differ
// are listed (without a branch, as they come at random) and done again.
void update_line_linear(const GridAccumulator& acc, const RowView& view, float* cells, int32_t w)
{
    const double* approx = acc.means.approx[CHANNEL_INTENSITY].get();
    const double* bound = acc.means.bound.get();
    int32_t* retry = acc.retry.get();
    float* retry_cell = acc.retry_cell.get();
    int32_t count = 0;
    int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 2 <= w; j += 2) {
        const __m128 stored = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + j)));
        const __m128d d = _mm_add_pd(_mm_cvtps_pd(stored), _mm_loadu_pd(approx + j));
        const __m128d b = _mm_loadu_pd(bound + j);
        const __m128d e = _mm_add_pd(b, _mm_mul_pd(_mm_set1_pd(0x1p-40), _mm_add_pd(d, b)));
        const __m128i lo = _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(d, e)));
        const __m128i hi = _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(d, e)));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi32(lo, hi));
        retry[count] = j;
        retry_cell[count] = cells[j];
        count += (same & 0x0f) != 0x0f;
        retry[count] = j + 1;
        retry_cell[count] = cells[j + 1];
        count += (same & 0xf0) != 0xf0;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + j), lo);
    }
#endif
    for (; j < w; ++j) {
        const double d = static_cast<double>(cells[j]) + approx[j];
        const double e = bound[j] + 0x1p-40 * (d + bound[j]);
        const float lo = static_cast<float>(d - e);
        retry[count] = j;
        retry_cell[count] = cells[j];
        count += std::bit_cast<uint32_t>(lo) != std::bit_cast<uint32_t>(static_cast<float>(d + e));
        cells[j] = lo;
    }
    for (int32_t k = 0; k < count; ++k)
        update_cell_exactly(acc, view, cells, retry_cell[k], retry[k]);
}

float* channel_cells(CharGrid* grid, int channel)
{
    switch (channel) {
    case CHANNEL_INTENSITY:
        return grid->intensity.get();
    case CHANNEL_RED:
        return grid->red.get();
    case CHANNEL_GREEN:
        return grid->green.get();
    default:
        return grid->blue.get();
    }
}

int channel_count(const CharGrid* grid)
{
    return grid->colors ? CHANNEL_COUNT : 1;
}

void copy_line(CharGrid* grid, int32_t to, int32_t from)
{
    const int32_t w = grid->columns;
    for (int c = 0; c < channel_count(grid); ++c) {
        float* cells = channel_cells(grid, c);
        std::copy_n(cells + static_cast<int64_t>(from) * w, w, cells + static_cast<int64_t>(to) * w);
    }
    grid->stored_line[to] = to;
}

// Every value a table the image reads can give is >= 0.
bool tables_nonnegative(int32_t samples)
{
    const auto nonnegative = [](const float* table) { return std::all_of(table, table + 256, [](float f) { return f >= 0; }); };
    return samples == 3 ? nonnegative(red_lut) && nonnegative(green_lut) && nonnegative(blue_lut)
                        : nonnegative(gray_lut);
}

}  // namespace

void grid_create(CharGrid* grid)
{
    grid->red.reset();
    grid->green.reset();
    grid->blue.reset();
    grid->column_offsets.reset();
    grid->columns = settings.width;
    grid->rows = settings.height;
    grid->colors = settings.use_colors != 0;

    if (grid->columns < 0 || grid->rows < 0 || grid->columns == std::numeric_limits<int32_t>::max())
        out_of_memory(grid);

    const int64_t cells = cell_count(grid);
    const int32_t w = grid->columns;
    GridAccumulator& acc = grid->accumulator;
    grid->rows_added = allocate<int32_t>(grid->rows);
    grid->stored_line = allocate<int32_t>(grid->rows);
    // Cells are written before they are read, a line when it gets its first
    // row, so the pages of lines stored elsewhere are never touched.
    grid->intensity = allocate<float>(cells);
    if (grid->colors) {
        grid->red = allocate<float>(cells);
        grid->green = allocate<float>(cells);
        grid->blue = allocate<float>(cells);
    }
    grid->column_offsets = allocate<int32_t>(static_cast<int64_t>(w) + 1);
    bool means_ok = true;
    for (int c = 0; c < channel_count(grid); ++c) {
        acc.means.approx[c] = allocate<double>(w);
        acc.means.exact[c] = allocate<long double>(w);
        means_ok = means_ok && acc.means.approx[c] && acc.means.exact[c];
    }
    acc.means.bound = allocate<double>(w);
    acc.brightness_scale = allocate<double>(w);
    acc.level_scale = allocate<double>(w);
    acc.count_scale = allocate<double>(w);
    acc.retry = allocate<int32_t>(static_cast<int64_t>(w) + 1);
    acc.retry_cell = allocate<float>(static_cast<int64_t>(w) + 1);

    if (!grid->intensity || !grid->rows_added || !grid->stored_line || !grid->column_offsets || !means_ok ||
        !acc.means.bound || !acc.brightness_scale || !acc.level_scale || !acc.count_scale ||
        !acc.retry || !acc.retry_cell || (grid->colors && (!grid->red || !grid->green || !grid->blue)))
        out_of_memory(grid);
}

void grid_reset(CharGrid* grid)
{
    std::memset(grid->rows_added.get(), 0, sizeof(int32_t) * static_cast<std::size_t>(grid->rows));
    for (int32_t i = 0; i < grid->rows; ++i)
        grid->stored_line[i] = i;
    std::memset(grid->column_offsets.get(), 0, sizeof(int32_t) * (static_cast<std::size_t>(grid->columns) + 1));
    grid->accumulator.row_cursor = 0;
}

void grid_map_columns(CharGrid* grid, const jpeg_decompress_struct* cinfo)
{
    grid_map_columns(grid, static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                     cinfo->out_color_components);
}

void grid_map_columns(CharGrid* grid, int32_t width, int32_t height, int32_t samples)
{
    const long double src_w = width;
    const long double src_h = height;
    const int32_t w = grid->columns;
    const int32_t s = samples;
    GridAccumulator& acc = grid->accumulator;
    acc.samples = s;

    // A single source row has no spacing; it is spread over every line.
    grid->row_scale = src_h > 1 ? static_cast<float>((grid->rows - 1) / (src_h - 1)) : 0.0f;

    int64_t widest = 1, narrowest = 1;
    if (w <= 0) {
        grid->column_scale = 0;
        grid->column_offsets[0] = 0;
    } else {
        // Kept in extended precision: rounding q to double moves real cell
        // boundaries by a pixel (640 pixels at 76 columns, for one).
        const long double q = (src_w - 1) / w;
        grid->column_scale = static_cast<float>(q);
        for (int32_t j = 0; j <= w; ++j) {
            grid->column_offsets[j] = static_cast<int32_t>(q * j + 0.5L) * s;
            if (j > 0) {
                const int64_t n = (grid->column_offsets[j] - grid->column_offsets[j - 1]) / s + 1;
                widest = std::max(widest, n);
                narrowest = j == 1 ? n : std::min(narrowest, n);
            }
        }
    }
    acc.plan = plan_fixed_sums(s, widest);
    // The parser fills gray_lut with v / 255, which fixed point carries
    // exactly for any cell a JPEG can have.
    assert(acc.plan.exact || s == 3);

    // The bounds behind the certified updates hold for cells of fewer than
    // 2^16 pixels, the most a JPEG row has.
    acc.packed_levels = widest <= most_packed_samples;
    const bool small_cells = widest < (int64_t{1} << 16);
    acc.certified[CHANNEL_INTENSITY] = small_cells && acc.plan.exact && tables_nonnegative(s) &&
                                       acc.plan.lsb_exponent >= -100 && acc.plan.lsb_exponent <= 30;
    for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c)
        acc.certified[c] = small_cells;
    // Where no cell is wide enough for sample sums, linear rows would only
    // add their bookkeeping; they also take no cell of one pixel.
    const bool sampled_cells = widest >= fewest_sampled_pixels && narrowest > 1;
    acc.linear = s == 3 && acc.certified[CHANNEL_INTENSITY] && sampled_cells ? plan_linear_brightness() : LinearBrightness{};
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = (grid->column_offsets[j + 1] - grid->column_offsets[j]) / s + 1;
        acc.brightness_scale[j] = static_cast<double>(scale_by_power_of_two(1.0L, acc.plan.lsb_exponent) / n);
        acc.level_scale[j] = 1.0 / (255.0 * n);
        acc.count_scale[j] = 1.0 / n;
    }
    // Without colour samples the channel means stay 0 for the whole image.
    if (grid->colors && s != 3) {
        for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c) {
            std::fill_n(acc.means.approx[c].get(), w, 0.0);
            std::fill_n(acc.means.exact[c].get(), w, 0.0L);
        }
    }
}

void grid_accumulate_row(CharGrid* grid, const JSAMPLE* row, int32_t r, int32_t src_h)
{
    if (grid->rows <= 0)
        return;
    // r * row_scale grows with r and rows come top to bottom, so a row never
    // maps above the line the previous one reached.
    grid_add_row(grid, row, grid->accumulator.row_cursor, grid_row_target(grid, r, src_h));
}

int32_t grid_row_target(const CharGrid* grid, int32_t r, int32_t src_h)
{
    const int32_t h = grid->rows;
    const int32_t target = static_cast<int32_t>(r * static_cast<double>(grid->row_scale) + 0.5);
    // The last source row always reaches the last line, even for an image
    // one row high, whose spacing is 0.
    return r == src_h - 1 || target > h - 1 ? h - 1 : target;
}

void grid_add_row(CharGrid* grid, const JSAMPLE* row, int32_t first, int32_t last)
{
    GridAccumulator& acc = grid->accumulator;
    assert(first <= last && last < grid->rows);
    const int32_t w = grid->columns;
    const int32_t s = acc.samples;
    const RowView view{row, grid->column_offsets.get(), s, &acc.plan};

    // A row is reduced once, however many lines it goes into. A line's
    // first rows need the exact brightness sums for almost every cell; once
    // its cells have grown past the means, the sample sums mostly do.
    const bool linear = acc.linear.usable && first == last && grid->rows_added[first] >= linear_from_rows;
    if (s != 3)
        reduce_row<false, false, false>(acc, view, w);
    else if (linear && grid->colors)
        reduce_row<true, true, true>(acc, view, w);
    else if (linear)
        reduce_row<true, false, true>(acc, view, w);
    else if (grid->colors)
        reduce_row<true, true, false>(acc, view, w);
    else
        reduce_row<true, false, false>(acc, view, w);

    // Only `first` can have rows already, and it is stored in itself: lines
    // share cells only between the ends of one row's range, and no later
    // row reaches back before the end. Lines that get their first row here
    // all equal the first of them; the last may get more rows later, so
    // only the ones between share its cells.
    int32_t fresh = -1;
    for (int32_t i = first; i <= last; ++i) {
        const int64_t start = static_cast<int64_t>(i) * w;
        if (grid->rows_added[i] > 0) {
            assert(i == first && grid->stored_line[i] == i);
            for (int c = 0; c < channel_count(grid); ++c) {
                if (c == CHANNEL_INTENSITY && linear)
                    update_line_linear(acc, view, channel_cells(grid, c) + start, w);
                else
                    update_line<false>(acc, view, static_cast<GridChannel>(c), channel_cells(grid, c) + start, w);
            }
        } else if (fresh < 0) {
            for (int c = 0; c < channel_count(grid); ++c)
                update_line<true>(acc, view, static_cast<GridChannel>(c), channel_cells(grid, c) + start, w);
            fresh = i;
        } else if (i < last) {
            grid->stored_line[i] = fresh;
        } else {
            copy_line(grid, i, fresh);
        }
        grid->rows_added[i] += 1;
    }
    acc.row_cursor = last;
}

void grid_average(CharGrid* grid)
{
    const int32_t w = grid->columns;
    for (int32_t i = 0; i < grid->rows; ++i) {
        const int32_t count = grid->rows_added[i];
        // Every line gets a row: the first row starts at line 0, each next
        // one where the previous stopped, and the last one ends at the last
        // line.
        assert(count > 0);
        if (count == 1)
            continue;
        const int64_t start = static_cast<int64_t>(i) * w;
        for (int c = 0; c < channel_count(grid); ++c) {
            float* cells = channel_cells(grid, c) + start;
            for (int32_t j = 0; j < w; ++j)
                cells[j] = static_cast<float>(static_cast<long double>(cells[j]) / count);
        }
    }
}

void grid_destroy(CharGrid* grid)
{
    grid->intensity.reset();
    grid->red.reset();
    grid->green.reset();
    grid->blue.reset();
    grid->rows_added.reset();
    grid->stored_line.reset();
    grid->column_offsets.reset();
    grid->accumulator.means = RowMeans{};
    grid->accumulator.brightness_scale.reset();
    grid->accumulator.level_scale.reset();
    grid->accumulator.count_scale.reset();
    grid->accumulator.retry.reset();
    grid->accumulator.retry_cell.reset();
}
