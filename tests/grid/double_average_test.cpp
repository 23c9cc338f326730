// Lines averaged in double must give the rule's float, the quotient formed
// in extended precision: sums across float's range against counts up to the
// bound of the proof, and, past that bound, a sum and count that double
// rounding really does get wrong, which the grid must leave to the rule.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "grid/cell_rule.h"
#include "grid/char_grid.h"
#include "grid/double_average.h"
#include "support/extended_precision.h"

namespace {

struct Case {
    float sum;
    int32_t count;
};

// A float sum s and a count n above 2^29 where s / n lies within 2^-53 of
// a midpoint m between two floats in [1, 2), on the side of m whose float
// is odd: double rounds s / n to m, which then ties to the even float, while
// the exact quotient (and the extended one, 2^-55 or more from m) rounds to
// the odd one. m = M 2^-24 with M odd and s = S 2^7 give
// s - m n = 2^-24 (2^31 S - M n), so n is picked with M n = 2^31 S - d for
// d = +1 or -1: n = -d / M modulo 2^31.
Case double_rounding_counterexample()
{
    for (uint64_t m = (uint64_t{1} << 24) + 1; m < (uint64_t{1} << 25); m += 2) {
        // The inverse of the odd m modulo 2^64 by Newton's iteration.
        uint64_t inverse = m;
        for (int k = 0; k < 6; ++k)
            inverse *= 2 - m * inverse;
        for (const int64_t d : {1, -1}) {
            const uint64_t n = (static_cast<uint64_t>(-d) * inverse) & ((uint64_t{1} << 31) - 1);
            if (n <= (uint64_t{1} << 29) || n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                continue;
            const uint64_t scaled = m * n + static_cast<uint64_t>(d);
            const uint64_t s = scaled >> 31;
            const uint64_t odd_side = d > 0 ? (m + 1) / 2 : (m - 1) / 2;
            if ((scaled & ((uint64_t{1} << 31) - 1)) != 0 || s == 0 || s >= (uint64_t{1} << 24) || odd_side % 2 == 0)
                continue;
            return {std::ldexp(static_cast<float>(s), 7), static_cast<int32_t>(n)};
        }
    }
    ADD_FAILURE() << "no counterexample found";
    return {1.0f, 2};
}

// The cells of a grid of one line of two cells after grid_average, the line
// holding `sum` in both cells as the sum of `count` rows.
std::vector<float> averaged(float sum, int32_t count)
{
    settings = Settings{};
    settings.width = 2;
    settings.height = 1;
    settings.use_colors = 0;
    CharGrid grid;
    grid_create(&grid);
    grid_reset(&grid);
    grid_map_columns(&grid, 4, 2, 1);
    grid.intensity[0] = grid.intensity[1] = sum;
    grid.rows_added[0] = count;
    grid_average(&grid);
    std::vector<float> cells{grid.intensity[0], grid.intensity[1]};
    grid_destroy(&grid);
    return cells;
}

TEST(DoubleAverage, GivesTheRulesFloatUpToItsBound)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    // Counts on both sides of the last one float holds exactly, where the
    // lanes leave float for double.
    const int32_t counts[] = {2, 3, 4, 7, 10, 255, 4095, 65535, (1 << 24) - 1, (1 << 24) + 1, (1 << 27) + 3,
                              static_cast<int32_t>(double_average_rows_below - 1)};
    std::mt19937 random(21);
    std::vector<float> sums;
    // Every binade from the subnormals up, both signs, and round values.
    for (int e = -149; e < 128; ++e)
        for (int k = 0; k < 8; ++k) {
            const float f = std::ldexp(1.0f + static_cast<float>(random() % (1u << 23)) / (1u << 23), e);
            if (std::isfinite(f))
                sums.insert(sums.end(), {f, -f});
        }
    sums.insert(sums.end(), {0.0f, -0.0f, 1.0f, 3.0f, std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::max()});
    for (const int32_t count : counts) {
        for (const bool lanes : {false, true}) {
            std::vector<float> cells = sums;
            average_line_in_double(cells.data(), static_cast<int32_t>(cells.size()), count, lanes);
            for (size_t k = 0; k < sums.size(); ++k)
                ASSERT_EQ(std::bit_cast<uint32_t>(cells[k]), std::bit_cast<uint32_t>(rule_average(sums[k], count)))
                    << sums[k] << " / " << count << (lanes ? " in lanes" : "");
        }
    }
}

TEST(DoubleAverage, CountsPastTheBoundAreLeftToTheRule)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    const Case c = double_rounding_counterexample();
    ASSERT_GE(c.count, double_average_rows_below);
    // Double rounding really differs here, so a grid that averaged this line
    // in double would show it.
    ASSERT_NE(static_cast<float>(static_cast<double>(c.sum) / c.count), rule_average(c.sum, c.count));
    for (const float cell : averaged(c.sum, c.count))
        EXPECT_EQ(std::bit_cast<uint32_t>(cell), std::bit_cast<uint32_t>(rule_average(c.sum, c.count)))
            << c.sum << " / " << c.count;
    // Below the bound the grid does average in double, and agrees.
    for (const float cell : averaged(c.sum, 12345))
        EXPECT_EQ(std::bit_cast<uint32_t>(cell), std::bit_cast<uint32_t>(rule_average(c.sum, 12345)));
}

}  // namespace
