// The walk along a row against each cell summed on its own (rgb_sum), cell
// by cell, through the plain tables and the pair tables, for rows whose
// cells are all one width, mixed as the grid spreads them, or mixed at
// random around a common width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "grid/fixed_sums.h"
#include "grid/walked_sums.h"

namespace {

// Tables with negative and positive brightness, and the packed sample
// values beside it, as the plan builds them.
FixedSums random_tables(std::mt19937_64& random)
{
    FixedSums t{};
    for (int v = 0; v < 256; ++v) {
        t.red[v] = static_cast<int64_t>(random() % (int64_t{1} << 40)) - (int64_t{1} << 39);
        t.green[v] = static_cast<int64_t>(random() % (int64_t{1} << 40));
        t.blue[v] = static_cast<int64_t>(random() % (int64_t{1} << 40)) - (int64_t{1} << 38);
        t.red_pair[v] = FixedSums::Pair{t.red[v], v};
        t.green_pair[v] = FixedSums::Pair{t.green[v], int64_t{v} << level_lane};
        t.blue_pair[v] = FixedSums::Pair{t.blue[v], int64_t{v} << (2 * level_lane)};
    }
    return t;
}

enum class Samples { random, zero, full };

// Walks a row of exactly the samples the cells cover (a read past them is
// out of bounds) and checks every cell's sum against rgb_sum's.
void expect_walked_sums(const FixedSums& t, const std::vector<int32_t>& offsets, Samples kind, std::mt19937_64& random,
                        const std::string& what)
{
    const auto w = static_cast<int32_t>(offsets.size()) - 1;
    const auto n = static_cast<std::size_t>(offsets.back() + 3);
    std::vector<JSAMPLE> row(n);
    for (auto& v : row)
        v = kind == Samples::zero ? 0 : kind == Samples::full ? 255 : static_cast<JSAMPLE>(random());
    std::vector<int64_t> sums(static_cast<std::size_t>(w));
    std::vector<FixedSums::Pair> pairs(static_cast<std::size_t>(w));
    // From the offsets, and from the widths marked where they can be.
    std::vector<uint8_t> wider(static_cast<std::size_t>(w));
    const int32_t common = mark_cell_widths(offsets.data(), w, wider.data());
    for (const bool marked : {false, true}) {
        if (marked && common == 0)
            continue;
        const std::string how = what + (marked ? ", marked" : "");
        if (marked) {
            walk_cell_sums(t.red, t.green, t.blue, row.data(), offsets.data(), w, common, wider.data(), sums.data());
            walk_cell_sums(t.red_pair, t.green_pair, t.blue_pair, row.data(), offsets.data(), w, common, wider.data(),
                           pairs.data());
        } else {
            walk_cell_sums(t.red, t.green, t.blue, row.data(), offsets.data(), w, sums.data());
            walk_cell_sums(t.red_pair, t.green_pair, t.blue_pair, row.data(), offsets.data(), w, pairs.data());
        }
        for (int32_t j = 0; j < w; ++j) {
            const JSAMPLE* p = row.data() + offsets[j];
            const JSAMPLE* last = row.data() + offsets[j + 1];
            const auto k = static_cast<std::size_t>(j);
            ASSERT_EQ(sums[k], rgb_sum(t.red, t.green, t.blue, p, last)) << how << ", cell " << j;
            const FixedSums::Pair pair = rgb_sum(t.red_pair, t.green_pair, t.blue_pair, p, last);
            ASSERT_TRUE(pairs[k][0] == pair[0] && pairs[k][1] == pair[1]) << how << ", pair cell " << j;
        }
    }
}

// Offsets of cells from pixel `start` whose pixels past the shared one are
// `widths`, in turn.
std::vector<int32_t> cells_of(int32_t start, const std::vector<int32_t>& widths)
{
    std::vector<int32_t> offsets{3 * start};
    for (const int32_t n : widths)
        offsets.push_back(offsets.back() + 3 * n);
    return offsets;
}

TEST(WalkedSums, EveryCellMatchesItsOwnSum)
{
    std::mt19937_64 random(21);
    const FixedSums t = random_tables(random);
    // One width throughout, every start of the first cell, one cell to many.
    for (int32_t n = 0; n <= 40; ++n)
        for (int32_t start = 0; start < 4; ++start)
            for (const int32_t cells : {1, 2, 3, 7})
                expect_walked_sums(t, cells_of(start, std::vector<int32_t>(static_cast<std::size_t>(cells), n)),
                                   Samples::random, random,
                                   std::to_string(cells) + " cells of " + std::to_string(n) + " from " + std::to_string(start));
    // Wide cells, whose loop takes four pixels a step: every count left
    // over after the steps, and the widest cells a row is shrunk into.
    for (const int32_t n : {41, 42, 43, 44, 45, 63, 69, 70, 127, 128, 255, 301})
        for (int32_t start = 0; start < 4; ++start)
            for (const Samples kind : {Samples::random, Samples::zero, Samples::full})
                expect_walked_sums(t, cells_of(start, {n, n + 1, n, n - 1, n}), kind, random,
                                   "wide cells of " + std::to_string(n) + " from " + std::to_string(start));
    // Spread as the grid spreads them: floor(q j + 1/2).
    for (const double q : {1.0, 1.5, 2.56, 3.3, 6.4, 7.9, 8.5, 9.2, 12.8, 17.25, 28.2, 70.5}) {
        for (const int32_t w : {1, 2, 5, 31}) {
            std::vector<int32_t> offsets;
            for (int32_t j = 0; j <= w; ++j)
                offsets.push_back(3 * static_cast<int32_t>(q * j + 0.5));
            for (const Samples kind : {Samples::random, Samples::zero, Samples::full})
                expect_walked_sums(t, offsets, kind, random, "q " + std::to_string(q) + ", " + std::to_string(w) + " cells");
        }
    }
    // Around a common width, with the odd cell of any other width,
    // repeated pixels (0) included.
    for (int32_t common = 0; common <= 10; ++common) {
        for (int round = 0; round < 20; ++round) {
            std::vector<int32_t> widths(4, common);
            for (int k = 0; k < 30; ++k)
                widths.push_back(random() % 4 == 0 ? static_cast<int32_t>(random() % 13) : common + static_cast<int32_t>(random() % 2));
            expect_walked_sums(t, cells_of(static_cast<int32_t>(random() % 3), widths), Samples::random, random,
                               "around " + std::to_string(common) + ", round " + std::to_string(round));
        }
    }
    // The common width and one more at random, which the marks take.
    for (int32_t common = 1; common <= most_marked_pixels; ++common) {
        for (int round = 0; round < 10; ++round) {
            std::vector<int32_t> widths;
            for (int k = 0; k < 1 + round * 3; ++k)
                widths.push_back(common + static_cast<int32_t>(random() % 2));
            expect_walked_sums(t, cells_of(static_cast<int32_t>(random() % 3), widths), Samples::random, random,
                               "marked " + std::to_string(common) + ", round " + std::to_string(round));
        }
    }
}

// The marks: the narrowest width past the shared pixel when every cell has
// it or one more (those marked), for widths the marked walk writes out.
TEST(WalkedSums, MarksCellsOfTheCommonWidthAndOneMore)
{
    struct Case {
        std::vector<int32_t> widths;
        int32_t common;
        std::vector<uint8_t> wider;
    };
    const Case cases[] = {
        {{2, 3, 3, 2, 3}, 2, {0, 1, 1, 0, 1}},
        {{3, 3, 2}, 2, {1, 1, 0}},  // the narrowest may come last
        {{1}, 1, {0}},
        {{1, 2, 1, 2}, 1, {0, 1, 0, 1}},
        {{8, 9, 8}, 8, {0, 1, 0}},
        {{most_marked_pixels + 1, most_marked_pixels + 1}, 0, {}},
        {{2, 4, 2}, 0, {}},  // two more than the narrowest
        {{0, 1, 1}, 0, {}},  // a cell of the shared pixel alone
        {{5, 5, 5, 5}, 5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> offsets = cells_of(2, c.widths);
        std::vector<uint8_t> wider(c.widths.size(), 7);
        const auto w = static_cast<int32_t>(c.widths.size());
        const int32_t common = mark_cell_widths(offsets.data(), w, wider.data());
        EXPECT_EQ(common, c.common) << ::testing::PrintToString(c.widths);
        if (common > 0) {
            EXPECT_EQ(wider, c.wider) << ::testing::PrintToString(c.widths);
        }
    }
}

}  // namespace
