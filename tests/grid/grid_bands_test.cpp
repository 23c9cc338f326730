// The bounds the band feed rests on: how many decoded rows one band takes
// (held and counted against the memory cap) and how far its integer sums
// can grow. The cells themselves are checked against the rules in
// grid_exact_sums_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "grid/certified_update.h"
#include "grid/char_grid.h"
#include "grid/grid_bands.h"

namespace {

// Every cell's span of pixels, from the edges the grid maps, within the
// rows counted for a band, and the count not far above the widest.
TEST(GridBands, WidestCellBoundCoversEveryCell)
{
    for (const int32_t height : {1, 2, 3, 7, 10, 100, 699, 700, 1001, 4095, 4096, 65500, 70001}) {
        for (const int32_t columns : {1, 2, 3, 5, 7, 24, 76, 80, 99, 640, 1000, 3000, 70000}) {
            int64_t widest = 0;
            for (int32_t j = 0; j < columns; ++j)
                widest = std::max<int64_t>(widest, grid_cell_edge(height, columns, j + 1) - grid_cell_edge(height, columns, j) + 1);
            const int64_t counted = widest_cell_bound(height, columns);
            EXPECT_GE(counted, widest) << height << " pixels in " << columns << " cells";
            EXPECT_LE(counted, std::min<int64_t>(height, widest + 3)) << height << " pixels in " << columns << " cells";
        }
    }
    EXPECT_EQ(widest_cell_bound(100, 0), 0);
}

// A band's colour sums are kept in 32 bits: only for certified cells,
// narrower than certified_cell_pixels, of samples up to 255.
TEST(GridBands, LevelSumsFitTheirWord)
{
    EXPECT_LE((certified_cell_pixels - 1) * 255, int64_t{std::numeric_limits<uint32_t>::max()});
}

}  // namespace
