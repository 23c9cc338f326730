// The walked update, four cells or two at a time in SSE2 lanes, against
// the plain loop of certified_cell over every channel, cell after cell:
// lines of every width up to past a few groups, with and without rows yet,
// level lanes at random up to their top bits, brightness sums below and
// above the small-lane limit, and means steered onto float ties in one
// channel or another, so that groups fall back in every lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/certified_update.h"
#include "grid/fixed_sums.h"
#include "grid/grid_accumulator.h"

namespace {

// d with the bits a float drops set to half a float step plus `off`.
double near_half_step(double d, int64_t off)
{
    const uint64_t kept = std::bit_cast<uint64_t>(d) & ~((uint64_t{1} << float_dropped_bits) - 1);
    return std::bit_cast<double>(kept | static_cast<uint64_t>((int64_t{1} << (float_dropped_bits - 1)) + off));
}

struct Line {
    std::vector<JSAMPLE> row;
    std::vector<int32_t> offsets;
    FixedSums plan;
    GridAccumulator acc;
    std::vector<float> cells[CHANNEL_COUNT];
};

// A line of w cells of 1 to 4 pixels over random samples, random walked
// pairs and stored cells, and per cell the means of one channel (or none)
// steered within a few tie windows of half a float step.
void make_line(Line& line, int32_t w, bool fresh, bool big_sums, std::mt19937_64& random)
{
    line.offsets.assign(1, 0);
    int64_t widest = 1;
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = 1 + static_cast<int32_t>(random() % 4);
        line.offsets.push_back(line.offsets.back() + 3 * (n - 1));
        widest = std::max<int64_t>(widest, n);
    }
    line.row.resize(static_cast<std::size_t>(line.offsets.back()) + 3);
    for (auto& v : line.row)
        v = static_cast<JSAMPLE>(random());
    line.plan = plan_fixed_sums(3, widest);
    ASSERT_TRUE(line.plan.exact);

    GridAccumulator& acc = line.acc;
    const auto size = static_cast<std::size_t>(w);
    acc.walked_pairs.reset(new FixedSums::Pair[size]);
    acc.brightness_scale.reset(new double[size]);
    acc.level_scale.reset(new double[size]);
    acc.small_brightness = !big_sums;
    for (auto& channel : line.cells)
        channel.resize(size);
    for (int32_t j = 0; j < w; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const int32_t n = (line.offsets[k + 1] - line.offsets[k]) / 3 + 1;
        const int64_t sum = big_sums ? static_cast<int64_t>(random() >> 2) | (int64_t{1} << small_lane_bits)
                                     : static_cast<int64_t>(random() % (int64_t{1} << 40));
        int64_t packed = 0;
        for (int c = 0; c < 3; ++c) {
            // Half the lanes at their top bits, where a lane meets the next.
            const int64_t lane = random() % 2 ? lane_mask - static_cast<int64_t>(random() % 4)
                                              : static_cast<int64_t>(random() % (lane_mask + 1));
            packed |= lane << (c * level_lane);
        }
        acc.walked_pairs[k] = FixedSums::Pair{sum, packed};
        acc.brightness_scale[k] = std::ldexp(1.0, line.plan.lsb_exponent) / n;
        acc.level_scale[k] = 1.0 / (255.0 * n);
        for (auto& channel : line.cells)
            channel[k] = fresh ? 0.0f : static_cast<float>(std::ldexp(static_cast<double>(random() % 4096), -10));
        const int steered = static_cast<int>(random() % 6);
        if (steered >= CHANNEL_COUNT)
            continue;
        const int64_t lane = steered == CHANNEL_INTENSITY ? sum : (packed >> ((steered - 1) * level_lane)) & lane_mask;
        if (lane == 0)
            continue;
        double& scale = steered == CHANNEL_INTENSITY ? acc.brightness_scale[k] : acc.level_scale[k];
        // a = lane * scale with cell + a (or a alone) within 2^14 steps of
        // the half step.
        const double stored = line.cells[steered][k];
        const int64_t off = static_cast<int64_t>(random() % (1 << 15)) - (1 << 14);
        const double target = near_half_step(stored + static_cast<double>(lane) * scale, off);
        scale = (target - stored) / static_cast<double>(lane);
    }
}

// The plain loop: each channel's mean as the walked rows form it, then
// certified_cell, cell after cell.
template <bool Fresh>
void plain_update(const GridAccumulator& acc, const RowView& view, float* const cells[CHANNEL_COUNT], int32_t w)
{
    for (int32_t j = 0; j < w; ++j) {
        const FixedSums::Pair x = acc.walked_pairs[j];
        certified_cell<Fresh>(view, CHANNEL_INTENSITY, cells[CHANNEL_INTENSITY],
                              static_cast<double>(x[0]) * acc.brightness_scale[j], j);
        for (int c = 0; c < 3; ++c) {
            const auto lane = static_cast<uint32_t>((x[1] >> (c * level_lane)) & lane_mask);
            certified_cell<Fresh>(view, static_cast<GridChannel>(CHANNEL_RED + c), cells[CHANNEL_RED + c],
                                  lane * acc.level_scale[j], j);
        }
    }
}

template <bool Fresh>
void expect_walked_update_matches(Line& line, int32_t w, const std::string& what)
{
    const RowView view{line.row.data(), line.offsets.data(), 3, &line.plan};
    std::vector<float> expected[CHANNEL_COUNT];
    float* plain[CHANNEL_COUNT];
    float* walked[CHANNEL_COUNT];
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        expected[c] = line.cells[c];
        plain[c] = expected[c].data();
        walked[c] = line.cells[c].data();
    }
    plain_update<Fresh>(line.acc, view, plain, w);
    update_line_walked<Fresh>(line.acc, view, walked, w);
    for (int c = 0; c < CHANNEL_COUNT; ++c)
        for (int32_t j = 0; j < w; ++j) {
            const auto k = static_cast<std::size_t>(j);
            ASSERT_EQ(std::bit_cast<uint32_t>(line.cells[c][k]), std::bit_cast<uint32_t>(expected[c][k]))
                << what << ", channel " << c << ", cell " << j;
        }
}

TEST(WalkedUpdate, EveryCellMatchesThePlainLoop)
{
    settings = Settings{};
    fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);
    std::mt19937_64 random(2021);
    int near_ties = 0;
    for (const bool lanes : {true, false})
        for (const bool big_sums : {false, true})
            for (const bool fresh : {true, false})
                for (const int32_t w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 64, 101})
                    for (int round = 0; round < 8; ++round) {
                        Line line;
                        make_line(line, w, fresh, big_sums, random);
                        line.acc.vector_lanes = lanes;
                        for (int c = 0; c < CHANNEL_COUNT; ++c)
                            for (int32_t j = 0; j < w; ++j) {
                                const double stored = fresh ? 0.0 : line.cells[c][static_cast<std::size_t>(j)];
                                const FixedSums::Pair x = line.acc.walked_pairs[j];
                                const double a = c == CHANNEL_INTENSITY
                                                     ? static_cast<double>(x[0]) * line.acc.brightness_scale[j]
                                                     : static_cast<double>((x[1] >> ((c - 1) * level_lane)) & lane_mask) *
                                                           line.acc.level_scale[j];
                                near_ties += near_tie(stored + a);
                            }
                        const std::string what = std::to_string(w) + " cells" + (fresh ? ", fresh" : "") +
                                                 (big_sums ? ", big sums" : "") + (lanes ? "" : ", plain");
                        if (fresh)
                            expect_walked_update_matches<true>(line, w, what);
                        else
                            expect_walked_update_matches<false>(line, w, what);
                    }
    // The steering lands a fair share of the values near a tie.
    EXPECT_GT(near_ties, 500);
}

}  // namespace
