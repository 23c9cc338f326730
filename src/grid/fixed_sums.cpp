#include "grid/fixed_sums.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/settings.h"
#include "grid/float_bits.h"

// Sums may be formed in fixed point when every table value is a multiple
// of 2^lsb_exponent and no partial sum of a cell can reach 2^62 of those
// units: then no sum formed in extended precision (64-bit significand)
// ever rounds, and exact sums do not depend on the order of their terms,
// so integer adds in any order give the identical result.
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

long double fixed_mean(const FixedSums& plan, int64_t sum, int32_t n)
{
    const long double exact = scale_by_power_of_two(static_cast<long double>(sum), plan.lsb_exponent);
    // Dividing by 1 is exact, so it can be left out.
    return n == 1 ? exact : exact / n;
}

long double exact_mean(const RowView& view, GridChannel channel, int32_t j)
{
    const int32_t first = view.offsets[j];
    const int32_t last = view.offsets[j + 1];
    const int32_t s = view.samples;
    if (channel != CHANNEL_INTENSITY || !view.plan->exact)
        return rule_mean(view.row, first, last, s, channel);
    const FixedSums& plan = *view.plan;
    int64_t sum = 0;
    if (s == 3) {
        sum = rgb_sum(plan.red, plan.green, plan.blue, view.row + first, view.row + last);
    } else {
        for (int32_t o = first; o <= last; o += s)
            sum += plan.gray[view.row[o]];
    }
    return fixed_mean(plan, sum, (last - first) / s + 1);
}
