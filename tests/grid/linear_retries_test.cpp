// The cells a linear pass leaves undecided are summed again from the row:
// retry_sum against rgb_sum for every width and start, and retry_cells
// against rgb_sum with update_line's arithmetic and against the rule, cell
// by cell, with none, some and all of a row's cells listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/cell_rule.h"
#include "grid/certified_update.h"
#include "grid/char_grid.h"
#include "grid/fixed_sums.h"
#include "grid/float_bits.h"
#include "grid/grid_accumulator.h"
#include "grid/linear_brightness.h"
#include "support/extended_precision.h"

namespace {

enum class Samples { random, zero, full };

std::vector<JSAMPLE> row_of(std::size_t bytes, Samples kind, std::mt19937_64& random)
{
    std::vector<JSAMPLE> row(bytes);
    for (auto& v : row)
        v = kind == Samples::zero ? 0 : kind == Samples::full ? 255 : static_cast<JSAMPLE>(random());
    return row;
}

// Each cell on its own, in rows that end with it, so that ASan sees a read
// past the cell's last sample.
TEST(LinearRetries, RetrySumIsRgbSum)
{
    std::mt19937_64 random(2112);
    FixedSums t{};
    // Negative and positive terms, as no order of the adds may matter.
    for (int v = 0; v < 256; ++v) {
        t.red[v] = static_cast<int64_t>(random() % (int64_t{1} << 40)) - (int64_t{1} << 39);
        t.green[v] = static_cast<int64_t>(random() % (int64_t{1} << 40));
        t.blue[v] = static_cast<int64_t>(random() % (int64_t{1} << 40)) - (int64_t{1} << 38);
    }
    for (int32_t n = 1; n <= 300; ++n) {
        for (int32_t start = 0; start < 4; ++start) {
            for (const Samples kind : {Samples::random, Samples::zero, Samples::full}) {
                const std::vector<JSAMPLE> row = row_of(static_cast<std::size_t>(3 * (start + n)), kind, random);
                const JSAMPLE* p = row.data() + 3 * start;
                const JSAMPLE* last = row.data() + row.size() - 3;
                ASSERT_EQ(retry_sum(t, p, last), rgb_sum(t.red, t.green, t.blue, p, last))
                    << n << " pixels from " << start << ", samples " << static_cast<int>(kind);
            }
        }
    }
}

// An accumulator as grid_map_columns sets it up for a row's cells at
// `offsets`, with the image's tables as they stand.
std::unique_ptr<GridAccumulator> accumulator_for(const std::vector<int32_t>& offsets)
{
    auto acc = std::make_unique<GridAccumulator>();
    const auto w = static_cast<int32_t>(offsets.size()) - 1;
    int64_t widest = 1;
    for (int32_t j = 0; j < w; ++j)
        widest = std::max<int64_t>(widest, (offsets[j + 1] - offsets[j]) / 3 + 1);
    acc->plan = plan_fixed_sums(3, widest);
    acc->brightness_scale = std::make_unique<double[]>(static_cast<std::size_t>(w));
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = (offsets[j + 1] - offsets[j]) / 3 + 1;
        acc->brightness_scale[j] = static_cast<double>(scale_by_power_of_two(1.0L, acc->plan.lsb_exponent) / n);
    }
    acc->retry = std::make_unique<int32_t[]>(static_cast<std::size_t>(w) + 1);
    acc->retry_cell = std::make_unique<float[]>(static_cast<std::size_t>(w) + 1);
    return acc;
}

// retry_cells over the listed cells of a row, each starting from
// `before[j]`: every listed cell gets the float of update_line's arithmetic
// from rgb_sum's sum (and, where long double has its 64 bits, the rule's
// value), every other cell keeps what it held.
void expect_retried(const std::vector<JSAMPLE>& row, const std::vector<int32_t>& offsets,
                    const std::vector<int32_t>& listed, const std::vector<float>& before, const std::string& what)
{
    const auto w = static_cast<int32_t>(offsets.size()) - 1;
    const auto acc = accumulator_for(offsets);
    ASSERT_TRUE(acc->plan.exact && brightness_certified(acc->plan, true, 1 << 15)) << what;
    const RowView view{row.data(), offsets.data(), 3, &acc->plan};
    // The cells hold a mark where the pass left them; the value before the
    // pass comes from the list.
    const float mark = -1.0f;
    std::vector<float> cells(before);
    for (std::size_t k = 0; k < listed.size(); ++k) {
        acc->retry[k] = listed[k];
        acc->retry_cell[k] = before[static_cast<std::size_t>(listed[k])];
        cells[static_cast<std::size_t>(listed[k])] = mark;
    }
    retry_cells(*acc, view, cells.data(), static_cast<int32_t>(listed.size()));

    std::vector<float> expected(before);
    const bool extended = long_double_is_extended();
    for (const int32_t j : listed) {
        const auto at = static_cast<std::size_t>(j);
        const FixedSums& t = acc->plan;
        const int64_t sum = rgb_sum(t.red, t.green, t.blue, row.data() + offsets[at], row.data() + offsets[at + 1]);
        const double d = static_cast<double>(before[at]) + static_cast<double>(sum) * acc->brightness_scale[j];
        const float rule = rule_add(before[at], rule_mean(row.data(), offsets[at], offsets[at + 1], 3, CHANNEL_INTENSITY));
        expected[at] = near_tie(d) ? rule_add(before[at], exact_mean(view, CHANNEL_INTENSITY, j)) : static_cast<float>(d);
        if (extended) {
            ASSERT_EQ(std::memcmp(&expected[at], &rule, sizeof(float)), 0) << what << ", cell " << j << ": the rule";
        }
    }
    for (int32_t j = 0; j < w; ++j) {
        const auto at = static_cast<std::size_t>(j);
        ASSERT_EQ(std::memcmp(&cells[at], &expected[at], sizeof(float)), 0)
            << what << ", cell " << j << ": " << cells[at] << " vs " << expected[at];
    }
}

TEST(LinearRetries, RetriedCellsTakeTheirExactSums)
{
    Settings defaults;
    fill_lookup_tables(defaults.red_weight, defaults.green_weight, defaults.blue_weight);
    std::mt19937_64 random(21);
    // Rows spread over w cells as the grid spreads them, and rows of cells
    // of every width from one pixel, at every start, the last cell ending
    // on the row's last pixel.
    struct RowCase {
        int32_t pixels, w;
    };
    std::vector<std::vector<int32_t>> layouts;
    for (const RowCase c : {RowCase{2560, 80}, {2560, 200}, {5640, 80}, {512, 80}, {641, 7}, {40, 40}, {33, 1}}) {
        std::vector<int32_t> offsets;
        for (int32_t j = 0; j <= c.w; ++j)
            offsets.push_back(3 * grid_cell_edge(c.pixels, c.w, j));
        layouts.push_back(offsets);
    }
    for (int32_t n = 1; n <= 300; n += n < 40 ? 1 : 7)
        for (int32_t start = 0; start < 4; ++start)
            layouts.push_back({3 * start, 3 * start + 3 * (n - 1), 3 * start + 3 * (2 * n - 2)});
    for (const auto& offsets : layouts) {
        const auto w = static_cast<int32_t>(offsets.size()) - 1;
        const auto bytes = static_cast<std::size_t>(offsets.back() + 3);
        for (const Samples kind : {Samples::random, Samples::zero, Samples::full}) {
            const std::vector<JSAMPLE> row = row_of(bytes, kind, random);
            // Cells of a line's later rows: a few means to many.
            std::vector<float> before(static_cast<std::size_t>(w));
            for (auto& cell : before)
                cell = static_cast<float>(std::ldexp(static_cast<double>(random() % 100000), -int(random() % 16)));
            std::vector<int32_t> all, every_other, some;
            for (int32_t j = 0; j < w; ++j) {
                all.push_back(j);
                if (j % 2 == 1)
                    every_other.push_back(j);
                if (random() % 16 == 0)
                    some.push_back(j);
            }
            const std::string what = std::to_string(w) + " cells to " + std::to_string(offsets.back() / 3 + 1) +
                                     " pixels from " + std::to_string(offsets[0] / 3) + ", samples " +
                                     std::to_string(static_cast<int>(kind));
            for (const auto& listed : {std::vector<int32_t>{}, all, every_other, some})
                expect_retried(row, offsets, listed, before, what + ", " + std::to_string(listed.size()) + " listed");
        }
    }
}

// Tables whose pixel (200, 100, 50) is 2^24 + 1 + 2^-30, and whose pixel
// (128, 127, 1) in sixteens sums past double's significand onto
// 2^24 + 1 in the mean: in double both are half-way between two floats and
// round to even, the rule's value rounds up. A retried cell of 0 must take
// the rule's value there.
TEST(LinearRetries, RetriedCellsOnTiesFollowTheRule)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    const struct {
        const char* name;
        int32_t pixels;
        JSAMPLE pixel[3];
        void (*tables)();
    } cases[] = {
        {"one pixel", 1, {200, 100, 50},
         [] {
             for (float* table : {red_lut, green_lut, blue_lut})
                 std::fill(table, table + 256, 0.0f);
             red_lut[200] = 0x1p24f;
             green_lut[100] = 1 - 0x1p-7f;
             blue_lut[50] = 0x1p-7f + 0x1p-30f;
         }},
        {"sixteen pixels", 16, {128, 127, 1},
         [] {
             for (int v = 0; v < 256; ++v) {
                 red_lut[v] = static_cast<float>(v * 0x1p17);
                 green_lut[v] = static_cast<float>(v * 0x1p-7);
                 blue_lut[v] = static_cast<float>(v * (0x1p-7 + 0x1p-30));
             }
         }},
    };
    for (const auto& c : cases) {
        c.tables();
        std::vector<JSAMPLE> row;
        for (int32_t k = 0; k < c.pixels; ++k)
            row.insert(row.end(), c.pixel, c.pixel + 3);
        const std::vector<int32_t> offsets = {0, 3 * (c.pixels - 1)};
        const auto acc = accumulator_for(offsets);
        const int64_t sum = rgb_sum(acc->plan.red, acc->plan.green, acc->plan.blue, row.data(), row.data() + offsets[1]);
        ASSERT_TRUE(near_tie(static_cast<double>(sum) * acc->brightness_scale[0])) << c.name;
        expect_retried(row, offsets, {0}, {0.0f}, c.name);
    }
    Settings defaults;
    fill_lookup_tables(defaults.red_weight, defaults.green_weight, defaults.blue_weight);
}


// The fused pass over a row's cells at `offsets`, every line starting from
// `before`, against the rule cell by cell (where long double has its 64
// bits) and, with and without SSE2's lanes, against each other bit for bit.
void expect_fused_rule(const std::vector<JSAMPLE>& row, const std::vector<int32_t>& offsets,
                       const std::vector<float>& before, const std::string& what)
{
    const auto w = static_cast<int32_t>(offsets.size()) - 1;
    const auto cells_of = static_cast<std::size_t>(w);
    const auto acc = accumulator_for(offsets);
    acc->linear = plan_linear_brightness();
    ASSERT_TRUE(acc->linear.usable) << what;
    acc->count_scale = std::make_unique<double[]>(cells_of);
    acc->level_scale = std::make_unique<double[]>(cells_of);
    for (auto& totals : acc->sample_totals)
        totals = std::make_unique<uint32_t[]>(cells_of);
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = (offsets[j + 1] - offsets[j]) / 3 + 1;
        acc->count_scale[j] = 1.0 / n;
        acc->level_scale[j] = 1.0 / (255.0 * n);
        for (int c = 0; c < 3; ++c) {
            uint32_t total = 0;
            for (int32_t p = offsets[j]; p <= offsets[j + 1]; p += 3)
                total += row[static_cast<std::size_t>(p + c)];
            acc->sample_totals[c][j] = total;
        }
    }
    const RowView view{row.data(), offsets.data(), 3, &acc->plan};
    const bool extended = long_double_is_extended();
    for (const bool levels : {false, true}) {
        std::vector<float> lines[2][CHANNEL_COUNT];
        for (const bool lanes : {false, true}) {
            acc->vector_lanes = lanes;
            float* cells[CHANNEL_COUNT];
            for (int c = 0; c < CHANNEL_COUNT; ++c) {
                lines[lanes][c] = before;
                cells[c] = lines[lanes][c].data();
            }
            update_line_fused(*acc, view, cells, w, levels);
        }
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            const auto channel = static_cast<GridChannel>(c);
            for (int32_t j = 0; j < w; ++j) {
                const auto at = static_cast<std::size_t>(j);
                const std::string cell = what + (levels ? ", levels" : "") + ", channel " + std::to_string(c) +
                                         ", cell " + std::to_string(j);
                ASSERT_EQ(std::memcmp(&lines[0][c][at], &lines[1][c][at], sizeof(float)), 0)
                    << cell << ": " << lines[0][c][at] << " without lanes, " << lines[1][c][at] << " with";
                if (c != CHANNEL_INTENSITY && !levels) {
                    ASSERT_EQ(std::memcmp(&lines[1][c][at], &before[at], sizeof(float)), 0) << cell << ": no levels";
                } else if (extended) {
                    const float rule = rule_add(before[at], rule_mean(row.data(), offsets[at], offsets[at + 1], 3, channel));
                    ASSERT_EQ(std::memcmp(&lines[1][c][at], &rule, sizeof(float)), 0)
                        << cell << ": " << lines[1][c][at] << " vs the rule's " << rule;
                }
            }
        }
    }
}

// Every width from one cell to a few hundred, quads and the cells after the
// last, cells of 10 to 40 pixels; lines of zeros (every brightness cell
// undecided), of large cells (almost none), of a mix, and of a mix with
// cells of 255s at 2^24 and up, whose level means of 1 put d on a tie and
// whose brightness mean near 1 leaves the cell undecided next to one.
TEST(FusedPass, CellsTakeTheRulesFloats)
{
    Settings defaults;
    fill_lookup_tables(defaults.red_weight, defaults.green_weight, defaults.blue_weight);
    std::mt19937_64 random(1221);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w)
        widths.push_back(w);
    for (const int32_t w : {63, 64, 65, 127, 200, 255, 301})
        widths.push_back(w);
    enum class Before { zero, large, mixed, ties };
    for (const int32_t w : widths) {
        std::vector<int32_t> offsets = {0};
        for (int32_t j = 0; j < w; ++j)
            offsets.push_back(offsets.back() + 3 * static_cast<int32_t>(9 + random() % 31));
        for (const Before kind : {Before::zero, Before::large, Before::mixed, Before::ties}) {
            std::vector<JSAMPLE> row = row_of(static_cast<std::size_t>(offsets.back() + 3), Samples::random, random);
            std::vector<float> before(static_cast<std::size_t>(w));
            bool tie = false;
            for (int32_t j = 0; j < w; ++j) {
                auto& cell = before[static_cast<std::size_t>(j)];
                switch (kind) {
                case Before::zero: cell = 0.0f; break;
                case Before::large: cell = static_cast<float>(4096 + random() % 100000); break;
                case Before::mixed:
                    cell = static_cast<float>(std::ldexp(static_cast<double>(random() % 100000), -int(random() % 16)));
                    break;
                case Before::ties:
                    cell = static_cast<float>(random() % 100000) / 64;
                    if (j == 0 || random() % 2 == 0) {
                        // Ties between floats 2 apart, to even either way.
                        cell = 0x1p24f + static_cast<float>(2 * (random() % 8));
                        std::fill(row.begin() + offsets[j], row.begin() + offsets[j + 1] + 3, JSAMPLE{255});
                        const int32_t n = (offsets[j + 1] - offsets[j]) / 3 + 1;
                        tie = tie || near_tie(static_cast<double>(cell) + 255.0 * n * (1.0 / (255.0 * n)));
                    }
                    break;
                }
            }
            if (kind == Before::ties) {
                ASSERT_TRUE(tie) << w << " cells: no level on a tie";
            }
            expect_fused_rule(row, offsets, before,
                              std::to_string(w) + " cells, lines " + std::to_string(static_cast<int>(kind)));
        }
    }
}
}  // namespace
