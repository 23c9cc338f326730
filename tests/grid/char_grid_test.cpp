/*
 * Checks how source rows and pixels are gathered into a grid of character cells and averaged. The
 * usual path is to describe a picture with a fake decoder, then create, reset and map the grid,
 * feed the rows from the top, average, read the cells and release the grid. The global settings
 * and lookup tables steer this, so the fixture restores them before each test. Many expected
 * values rest on samples chosen so that a cell's sum tells which rows or pixels went into it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/char_grid.h"
#include "support/extended_precision.h"
#include "support/fake_decoder.h"
#include "support/grid_cells.h"

namespace {

using Row = std::vector<JSAMPLE>;

// Every pixel of a one-sample row set to `value`.
Row gray_row(int width, int value)
{
    // Parentheses matter: with braces this would be a row of two samples, the width and the value.
    return Row(static_cast<std::size_t>(width), static_cast<JSAMPLE>(value));
}

class GridTest : public ::testing::Test {
protected:
    // Settings and lookup tables are global and the tests overwrite both, so without this a test
    // would depend on the one before it.
    void SetUp() override
    {
        settings = Settings{};
        fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);
    }
    // Tests also release the grid themselves between cases, and the death test never creates one
    // in this process, so grid_destroy() has to accept a grid that is already released or was
    // never created.
    void TearDown() override { grid_destroy(&grid); }

    // Gray level v weighs 2^v, so a line's sum before averaging names the
    // exact set of rows that went into it.
    static void use_power_of_two_gray()
    {
        // A float holds 24 significant bits, so sums of different powers up to 2^23 are exact.
        // Levels from 24 up weigh nothing, so tests that use this table must number their rows or
        // pixels below 24.
        for (int v = 0; v < 256; ++v)
            gray_lut[v] = v < 24 ? static_cast<float>(1 << v) : 0.0f;
    }

    // `cinfo` must describe the picture before this call, because the column mapping takes its
    // size and sample count from there. The grid's own size comes from the global settings, which
    // therefore have to be set before grid_create().
    void build(int columns, int rows)
    {
        settings.width = columns;
        settings.height = rows;
        grid_create(&grid);
        grid_reset(&grid);
        grid_map_columns(&grid, static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height),
                         cinfo.out_color_components);
    }

    // Advances the scanline counter as a decoder would, so calls must come in row order. A further
    // picture needs a new fake decoder, or its rows would be numbered on from the last one.
    void feed(const Row& row)
    {
        grid_accumulate_row(&grid, row.data(), static_cast<int32_t>(cinfo.output_scanline++),
                            static_cast<int32_t>(cinfo.output_height));
    }

    // Lines are found through grid_line_start() and not by multiplying, so this also works before
    // averaging.
    float cell(int line, int column) const { return grid.intensity[grid_line_start(&grid, line) + column]; }

    jpeg_decompress_struct cinfo{};
    CharGrid grid;
};

// `rows_in_line` has one list for each output line. A row on a boundary appears in both
// neighbouring lists.
struct Membership {
    int source_rows;
    int lines;
    std::vector<std::vector<int>> rows_in_line;
};

TEST_F(GridTest, LineMembership)
{
    const Membership cases[] = {
        {10, 5, {{0, 1, 2}, {2, 3, 4}, {4, 5, 6}, {6, 7, 8}, {8, 9}}},
        {3, 10, {{0, 1}, {1}, {1}, {1}, {1}, {1, 2}, {2}, {2}, {2}, {2}}},
        {7, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6}}},
        {6, 1, {{0, 1, 2, 3, 4, 5}}},
        {2, 1, {{0, 1}}},
        // One source row: it fills every line rather than none.
        {1, 4, {{0}, {0}, {0}, {0}}},
        {1, 1, {{0}}},
    };
    for (const Membership& c : cases) {
        const std::string label = std::to_string(c.source_rows) + " rows into " + std::to_string(c.lines) + " lines";
        settings = Settings{};
        use_power_of_two_gray();
        // Both pixels of a row have the same level, so averaging across the single column leaves
        // 2^r and only the choice of rows shows in the sum.
        cinfo = fake_decoder(2, c.source_rows, 1);
        build(1, c.lines);
        for (int r = 0; r < c.source_rows; ++r)
            feed(gray_row(2, r));

        std::vector<float> means;
        for (int i = 0; i < c.lines; ++i) {
            const std::vector<int>& members = c.rows_in_line[static_cast<std::size_t>(i)];
            long double sum = 0;
            for (int r : members)
                sum += std::ldexp(1.0L, r);
            EXPECT_EQ(grid.rows_added[i], static_cast<int32_t>(members.size())) << label << ", line " << i;
            EXPECT_EQ(cell(i, 0), static_cast<float>(sum)) << label << ", line " << i;
            means.push_back(static_cast<float>(sum / static_cast<long double>(members.size())));
        }
        grid_average(&grid);
        for (int i = 0; i < c.lines; ++i) {
            EXPECT_EQ(cell(i, 0), means[static_cast<std::size_t>(i)]) << label << ", line " << i << " after averaging";
            EXPECT_EQ(grid.rows_added[i], static_cast<int32_t>(c.rows_in_line[static_cast<std::size_t>(i)].size()))
                << label << ": averaging keeps the counters";
        }
        // The next case builds into the same object, so its arrays have to go first.
        grid_destroy(&grid);
    }
}

struct Boundary {
    int source_width;
    int columns;
    int j;
    int32_t x;  // decided by extended precision; double gives a neighbour
};

TEST_F(GridTest, ColumnBoundariesUseExtendedPrecision)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    // In each case j is half the column count, so the exact boundary lies midway between two
    // pixels: 639 / 2 = 319.5, 1279.5 and 255.5. The rounding error of the scale then decides
    // which way it goes, up in the first two cases and down to 255 in the third.
    const Boundary cases[] = {
        {640, 76, 38, 320},
        {2560, 158, 79, 1280},
        {512, 82, 41, 255},
    };
    for (const Boundary& c : cases) {
        for (int samples : {1, 3}) {
            const std::string label = std::to_string(c.source_width) + " px at " + std::to_string(c.columns) +
                                      " columns, " + std::to_string(samples) + " samples";
            cinfo = fake_decoder(c.source_width, 10, samples);
            build(c.columns, 1);
            // Offsets count samples, not pixels: pixel 320 is at offset 320 in gray and 960 with
            // three samples.
            EXPECT_EQ(grid.column_offsets[c.j], c.x * samples) << label;
            EXPECT_EQ(grid.column_scale, static_cast<float>((c.source_width - 1) / static_cast<long double>(c.columns)))
                << label;
            EXPECT_EQ(grid.column_offsets[0], 0) << label;
            // There is one more offset than columns. The last names the final pixel itself, not
            // the place after it: 639 * 3 = 1917 for 640 pixels of three samples.
            EXPECT_EQ(grid.column_offsets[c.columns], (c.source_width - 1) * samples) << label;
            // Offsets may repeat but never fall, and each must be the first sample of a pixel, or
            // the channels would be read shifted.
            for (int j = 0; j < c.columns; ++j) {
                ASSERT_LE(grid.column_offsets[j], grid.column_offsets[j + 1]) << label << ", j " << j;
                ASSERT_EQ(grid.column_offsets[j] % samples, 0) << label << ", j " << j;
            }
            grid_destroy(&grid);
        }
    }
}

// `pixels_in_cell` lists, for each column, the pixels whose mean the cell must hold.
struct CellCase {
    const char* name;
    int source_width;
    int columns;
    std::vector<std::vector<int>> pixels_in_cell;
};

// Pixel x has gray level x, weighing 2^x, so each cell's value shows which
// pixels it covered.
TEST_F(GridTest, CellsCoverTheirPixelsInclusively)
{
    // Both ends of a cell count. Four pixels at four columns have a scale of 3 / 4, so the
    // boundaries 0, 0.75, 1.5, 2.25 and 3 round to 0, 1, 2, 2 and 3; cell 2 then covers pixel 2
    // alone, while its neighbours share it. A one-pixel source has scale 0, so each cell reads
    // pixel 0.
    const CellCase cases[] = {
        {"halves share the middle pixel", 5, 2, {{0, 1, 2}, {2, 3, 4}}},
        {"same width as the source", 4, 4, {{0, 1}, {1, 2}, {2}, {2, 3}}},
        {"one column takes the whole row", 7, 1, {{0, 1, 2, 3, 4, 5, 6}}},
        {"one-pixel-wide source", 1, 3, {{0}, {0}, {0}}},
    };
    for (const CellCase& c : cases) {
        settings = Settings{};
        use_power_of_two_gray();
        cinfo = fake_decoder(c.source_width, 1, 1);
        build(c.columns, 1);
        Row row;
        for (int x = 0; x < c.source_width; ++x)
            row.push_back(static_cast<JSAMPLE>(x));
        feed(row);
        grid_average(&grid);
        for (int j = 0; j < c.columns; ++j) {
            const std::vector<int>& covered = c.pixels_in_cell[static_cast<std::size_t>(j)];
            long double sum = 0;
            for (int x : covered)
                sum += std::ldexp(1.0L, x);
            EXPECT_EQ(cell(0, j), static_cast<float>(sum / static_cast<long double>(covered.size())))
                << c.name << ", cell " << j;
        }
        grid_destroy(&grid);
    }
}

TEST_F(GridTest, WhiteAndBlackSources)
{
    for (int samples : {1, 3}) {
        for (int level : {0, 255}) {
            cinfo = fake_decoder(9, 6, samples);
            build(4, 3);
            for (int r = 0; r < 6; ++r)
                feed(Row(static_cast<std::size_t>(9 * samples), static_cast<JSAMPLE>(level)));
            grid_average(&grid);
            // After averaging, the 4 by 3 cells lie one after another, so a single index reaches
            // them all. The tolerance allows for rounding in the weighted sums.
            for (int k = 0; k < 12; ++k)
                EXPECT_NEAR(grid.intensity[k], level / 255.0, 1e-6)
                    << samples << " samples, level " << level << ", cell " << k;
            grid_destroy(&grid);
        }
    }
}

TEST_F(GridTest, ColourChannelsAreMeansOfTheSamplesNotOfTheWeights)
{
    // Has to come before build(), since the colour arrays exist only in a grid created with this
    // setting on.
    settings.use_colors = 1;
    // Weights leave the channel levels alone.
    fill_lookup_tables(1.0f, 0.0f, 0.0f);
    cinfo = fake_decoder(3, 2, 3);
    build(1, 1);
    // Three pixels of red, green, blue: red is 1 + 0 + 0.2 = 1.2, green 0.4 and blue 1.2, each
    // divided by three. The second row is all 1, so the red cell is (0.4 + 1) / 2 = 0.7.
    feed({255, 0, 51, 0, 102, 0, 51, 0, 255});
    feed({255, 255, 255, 255, 255, 255, 255, 255, 255});
    grid_average(&grid);

    EXPECT_FLOAT_EQ(grid.red[0], (1.2f / 3 + 1) / 2);
    EXPECT_FLOAT_EQ(grid.green[0], (0.4f / 3 + 1) / 2);
    EXPECT_FLOAT_EQ(grid.blue[0], (1.2f / 3 + 1) / 2);
    // Brightness is red alone with these weights.
    EXPECT_FLOAT_EQ(grid.intensity[0], (1.2f / 3 + 1) / 2);
}

TEST_F(GridTest, GrayAndFourSampleSourcesLeaveColoursAtZero)
{
    settings.use_colors = 1;
    // One-sample pixels, then four-sample ones where only the first counts.
    const struct {
        // Both rows carry the levels 0, 51 and 255 in the samples that count, so both must give (0
        // + 0.2 + 1) / 3 = 0.4.
        int samples;
        Row row;
    } cases[] = {
        {1, {0, 51, 255}},
        {4, {0, 255, 255, 255, 51, 200, 200, 200, 255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        cinfo = fake_decoder(3, 1, c.samples);
        build(1, 1);
        feed(c.row);
        EXPECT_FLOAT_EQ(grid.intensity[0], 1.2f / 3) << c.samples << " samples";
        // The colour arrays exist here because colours are switched on, but they must keep their
        // zeros.
        EXPECT_EQ(grid.red[0], 0.0f) << c.samples << " samples";
        EXPECT_EQ(grid.green[0], 0.0f) << c.samples << " samples";
        EXPECT_EQ(grid.blue[0], 0.0f) << c.samples << " samples";
        grid_destroy(&grid);
    }
}

TEST_F(GridTest, SecondImageStartsAtTheTopAgain)
{
    std::vector<float> first;
    for (int pass = 0; pass < 2; ++pass) {
        cinfo = fake_decoder(6, 9, 1);
        build(3, 4);
        for (int r = 0; r < 9; ++r)
            feed(gray_row(6, 20 * r));
        grid_average(&grid);
        std::vector<float> cells;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                cells.push_back(cell(i, j));
        // Exact comparison is right: the same steps on the same samples give the same floats, so a
        // difference means that sums, counters or a line position survived from the first pass.
        if (pass == 0)
            first = cells;
        else
            EXPECT_EQ(cells, first);
        grid_destroy(&grid);
    }
}

// Each grid keeps its own accumulation state: a second image's grid coming
// and going between the rows of the first leaves the first as if alone.
TEST_F(GridTest, GridsDoNotShareState)
{
    settings.use_colors = 1;
    // Three samples a pixel, varying along the row and from row to row, so a misplaced row or
    // column would change the cells.
    const auto row_of = [](int width, int r) {
        Row row;
        for (int x = 0; x < 3 * width; ++x)
            row.push_back(static_cast<JSAMPLE>((37 * x + 91 * r) % 256));
        return row;
    };
    const auto cells_of = [](const CharGrid& g) {
        std::vector<std::vector<float>> cells;
        for (const float* a : {g.intensity.get(), g.red.get(), g.green.get(), g.blue.get()})
            cells.push_back(grid_cells(g, a));
        return cells;
    };

    // The reference: the same picture with no other grid in between.
    cinfo = fake_decoder(40, 12, 3);
    build(9, 5);
    for (int r = 0; r < 12; ++r)
        feed(row_of(40, r));
    grid_average(&grid);
    const std::vector<std::vector<float>> alone = cells_of(grid);
    grid_destroy(&grid);

    cinfo = fake_decoder(40, 12, 3);
    build(9, 5);
    for (int r = 0; r < 12; ++r) {
        feed(row_of(40, r));
        // Six of the twelve rows are in by now, so the first grid holds unfinished sums.
        if (r == 5) {
            // Wider, with other settings, fed to the end and released.
            settings.width = 30;
            // The global settings are not put back. The first grid must finish with the size and
            // the colours it was created with, whatever the settings say by then.
            settings.height = 20;
            settings.use_colors = 0;
            CharGrid other;
            grid_create(&other);
            grid_reset(&other);
            grid_map_columns(&other, 8, 3, 1);
            for (int o = 0; o < 3; ++o)
                grid_accumulate_row(&other, gray_row(8, 200).data(), o, 3);
            grid_average(&other);
            EXPECT_NEAR(other.intensity[0], 200 / 255.0, 1e-6);
            // With colours off the channel arrays are not allocated at all, so code that reads
            // them has to check first.
            EXPECT_EQ(other.red, nullptr);
            grid_destroy(&other);
        }
    }
    grid_average(&grid);
    EXPECT_EQ(cells_of(grid), alone);
}

// Run under a memory checker these also prove that nothing outside the
// arrays is touched.
TEST_F(GridTest, ZeroColumnsOrRows)
{
    cinfo = fake_decoder(8, 3, 3);
    build(0, 5);
    for (int r = 0; r < 3; ++r)
        feed(Row(24, 100));
    grid_average(&grid);
    EXPECT_EQ(grid.column_offsets[0], 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(grid.rows_added[i], i == 0 || i == 2 ? 2 : 1) << "line " << i;
    grid_destroy(&grid);

    // The other way round: there are columns but no line to add to, so each row fed must leave the
    // arrays alone.
    settings.use_colors = 1;
    cinfo = fake_decoder(8, 3, 3);
    build(5, 0);
    for (int r = 0; r < 3; ++r)
        feed(Row(24, 100));
    grid_average(&grid);
    EXPECT_EQ(grid.columns, 5);
    EXPECT_EQ(grid.rows, 0);
}

// Lines held as runs are spread into lines of cells in the same arrays;
// that works because each run starts at or after its own index (the runs
// start at 0 and rise) and a line holds fewer runs than cells.
TEST_F(GridTest, RunsStartAtZeroRiseAndAreFewerThanTheCells)
{
    // Neighbouring cells on the same single pixel can share one value. At 2 pixels to 5 columns
    // the scale is 0.2 and the boundaries round to 0, 0, 0, 1, 1, 1, so cells 0 and 1 lie on pixel
    // 0 and cells 3 and 4 on pixel 1. At 5 to 9 the one-pixel cells never stand side by side.
    const struct {
        int32_t width, columns;
        bool runs;
    } cases[] = {
        {64, 4000, true}, {1, 7, true}, {2, 5, true}, {9, 300, true}, {5, 17, true},
        {5, 9, false},  // cells of one pixel, but each on another
        {4, 4, false},  // no cell on one pixel alone, so nothing runs
        {80, 20, false},
    };
    for (const auto& c : cases) {
        settings.width = c.columns;
        settings.height = 3;
        settings.use_colors = 1;
        grid_create(&grid);
        grid_reset(&grid);
        // No rows are fed in this test: the runs are settled by the column mapping alone.
        grid_map_columns(&grid, c.width, 2, 3);
        const std::string what = std::to_string(c.width) + " pixels to " + std::to_string(c.columns);
        EXPECT_EQ(grid.run_count > 0, c.runs) << what;
        if (grid.run_count > 0) {
            EXPECT_LT(grid.run_count, grid.columns) << what;
            EXPECT_EQ(grid.run_starts[0], 0) << what;
            // One entry past the last run closes it at the column count, so run k covers the cells
            // from run_starts[k] up to, but not including, run_starts[k + 1].
            EXPECT_EQ(grid.run_starts[grid.run_count], grid.columns) << what;
            // A strict rise means that no run is empty.
            for (int32_t k = 0; k < grid.run_count; ++k)
                EXPECT_LT(grid.run_starts[k], grid.run_starts[k + 1]) << what << ", run " << k;
        }
        grid_destroy(&grid);
    }
}

// Spread in place, a line held as runs must have its values no later than
// its cells: the lines take their places in order, from 0, one at a time.
TEST_F(GridTest, LinesHeldAsRunsTakeTheirPlacesInOrder)
{
    // Each grid has more columns and more lines than the picture has pixels and rows.
    const struct {
        int32_t width, height, columns, rows;
    } cases[] = {{5, 4, 40, 30}, {1, 1, 9, 7}, {3, 9, 11, 10}, {2, 2, 300, 2}};
    for (const auto& c : cases) {
        settings.width = c.columns;
        settings.height = c.rows;
        settings.use_colors = 1;
        grid_create(&grid);
        grid_reset(&grid);
        grid_map_columns(&grid, c.width, c.height, 3);
        const Row row(static_cast<std::size_t>(c.width) * 3, 200);
        for (int32_t r = 0; r < c.height; ++r)
            grid_accumulate_row(&grid, row.data(), r, c.height);
        // With true as the second argument, the run layout and `stored_line` are still there to
        // check after averaging.
        grid_average(&grid, true);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                                 std::to_string(c.columns) + "x" + std::to_string(c.rows);
        // Ends the test if the grid holds no runs, since the line places checked below are about
        // lines held that way.
        ASSERT_GT(grid.run_count, 0) << what;
        EXPECT_EQ(grid.stored_line[0], 0) << what;
        for (int32_t i = 1; i < grid.rows; ++i) {
            // A step of 0 means that two lines share one stored line, a step of 1 that the next
            // place is taken. Starting from 0, line i can therefore never be stored beyond place
            // i.
            const int32_t step = grid.stored_line[i] - grid.stored_line[i - 1];
            EXPECT_TRUE(step == 0 || step == 1) << what << ", line " << i;
            EXPECT_LE(grid.stored_line[i], i) << what << ", line " << i;
        }
        grid_destroy(&grid);
    }
}

using GridDeathTest = GridTest;

TEST_F(GridDeathTest, SizesTheArraysCannotHold)
{
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    // The case -3 by -3 has a positive product, 9, so each side's sign has to be checked. The
    // largest width with one row still fits an int32_t as a cell count, but the column offsets
    // need one entry more. The full square goes far beyond 32 bits.
    const struct {
        int32_t width, height;
        int use_colors;
    } cases[] = {
        {-1, 5, 0},
        {5, -1, 0},
        {-3, -3, 1},
        {max, max, 0},
        {max, max, 1},
        {max, 1, 0},
    };
    for (const auto& c : cases) {
        settings.width = c.width;
        settings.height = c.height;
        settings.use_colors = c.use_colors;
        // The call runs in a child process, so its exit doesn't end the test program and `grid`
        // stays untouched here. The pattern is anchored at both ends: the message must be all that
        // is written to stderr.
        EXPECT_EXIT(grid_create(&grid), ::testing::ExitedWithCode(1),
                    "^Not enough memory for given output dimension\n$")
            << c.width << "x" << c.height << (c.use_colors ? " with colours" : "");
    }
}

}  // namespace
