/*
 * Computes a cell's row mean in long double, from a compile-time level table for colour channels
 * or the lookup tables for brightness.
 */
#include "grid/cell_rule.h"

#include "config/settings.h"

namespace {

struct LevelTable {
    long double level[256];
    constexpr LevelTable() : level{}
    {
        for (int v = 0; v < 256; ++v)
            level[v] = v / 255.0L;
    }
};
constexpr LevelTable levels;

}  // namespace

long double rule_level(JSAMPLE v)
{
    return levels.level[v];
}

long double rule_mean(const JSAMPLE* row, int32_t first, int32_t last, int32_t samples, GridChannel channel)
{
    // Without three samples, p[1] or p[2] could belong to another pixel.
    if (channel != CHANNEL_INTENSITY && samples != 3)
        return 0;
    long double sum = 0;
    int32_t n = 0;
    // last is included: first 0, last 6 and samples 3 give n = 3. It must not lie below first, or
    // n stays 0.
    for (int32_t o = first; o <= last; o += samples, ++n) {
        const JSAMPLE* p = row + o;
        if (channel != CHANNEL_INTENSITY)
            sum += levels.level[p[channel - CHANNEL_RED]];
        else if (samples == 3)
            sum += static_cast<long double>(red_lut[p[0]]) + green_lut[p[1]] + blue_lut[p[2]];
        else
            sum += gray_lut[p[0]];
    }
    return n == 1 ? sum : sum / n;
}
