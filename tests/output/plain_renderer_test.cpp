/*
 * Checks the plain text rows and the frame line by their exact bytes. A test sets the palette,
 * invert, flips or border in the global settings, builds a small grid and compares what render()
 * captures. The fixture restores the defaults before each of its tests, while the frame line
 * depends on its width argument and runs without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "output/plain_renderer.h"
#include "output_fixture.h"

namespace {

std::string render(const CharGrid& grid)
{
    // Taken from the palette at the time of the call, so a test must set its palette first.
    // "0123456789" gives 9.
    const int last_index = static_cast<int>(std::strlen(settings.palette)) - 1;
    return capture([&](std::FILE* out) { render_plain(&grid, last_index, out); });
}

// Six cells that step through the palette "0123456789" from its start.
std::vector<CellValues> first_six_steps()
{
    std::vector<CellValues> cells;
    // Dividing by the last index, 9, makes cell k land on step k. Only the intensity is given; the
    // colours stay 0.
    for (int k = 0; k < 6; ++k)
        cells.push_back({k / 9.0f});
    return cells;
}

class PlainRenderer : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

TEST_F(PlainRenderer, DefaultPaletteSteps)
{
    // The default palette has 23 characters, so the last index is 22. Intensity 0.25 gives 5.5,
    // which rounds up to 6, the quote. With invert at 0 the step is mirrored after rounding: 22 -
    // 6 = 16, the 'O'.
    const struct {
        float intensity;
        int invert;
        const char* expected;
    } cases[] = {
        {0.0f, 1, " \n"},   {0.25f, 1, "'\n"}, {0.5f, 1, "l\n"},  {1.0f, 1, "M\n"},
        {0.25f, 0, "O\n"},  {0.75f, 0, ".\n"}, {0.0f, 0, "M\n"},  {1.0f, 0, " \n"},
        {0.75f, 1, "0\n"},  {0.5f, 0, "l\n"},
    };
    for (const auto& c : cases) {
        settings.invert = c.invert;
        EXPECT_EQ(render(make_grid(1, 1, {{c.intensity}})), c.expected)
            << "intensity " << c.intensity << ", invert " << c.invert;
    }
}

TEST_F(PlainRenderer, TwoCharacterPaletteSplitsAtOneHalf)
{
    std::strcpy(settings.palette, "ab");
    // 0.49999997f is the float just below one half. Adding 0.5 to it in float arithmetic would
    // round to 1 and pick 'b', so this cell catches that way of rounding.
    const CharGrid grid = make_grid(5, 1, {{0.0f}, {0.49999997f}, {0.5f}, {0.75f}, {1.0f}});
    EXPECT_EQ(render(grid), "aabbb\n");
    settings.invert = 0;
    EXPECT_EQ(render(grid), "bbaaa\n");
}

TEST_F(PlainRenderer, OutOfRangeIntensitiesAreClamped)
{
    // Unclamped, these would index outside the palette: 1.7 * 22 is about 37, and the last index
    // is 22.
    const CharGrid grid = make_grid(4, 1, {{-0.3f}, {-20.0f}, {1.7f}, {50.0f}});
    EXPECT_EQ(render(grid), "  MM\n");
    settings.invert = 0;
    EXPECT_EQ(render(grid), "MM  \n");
}

TEST_F(PlainRenderer, Flips)
{
    std::strcpy(settings.palette, "0123456789");
    const CharGrid grid = make_grid(3, 2, first_six_steps());
    // flip_x reverses the cells within a line and flip_y the order of the lines; the grid itself
    // is the same for all four cases.
    const struct {
        int flip_x, flip_y;
        const char* expected;
    } cases[] = {
        {0, 0, "012\n345\n"},
        {1, 0, "210\n543\n"},
        {0, 1, "345\n012\n"},
        {1, 1, "543\n210\n"},
    };
    for (const auto& c : cases) {
        settings.flip_x = c.flip_x;
        settings.flip_y = c.flip_y;
        EXPECT_EQ(render(grid), c.expected) << "flip_x " << c.flip_x << ", flip_y " << c.flip_y;
    }
}

TEST_F(PlainRenderer, BorderBarsAndEmptyShapes)
{
    std::strcpy(settings.palette, "0123456789");
    // Rows decide how many lines appear, so a grid without columns still writes its line ends and
    // bars. Negative counts act as zero.
    const struct {
        int columns, rows, border;
        const char* expected;
    } cases[] = {
        {3, 2, 1, "|012|\n|345|\n"},
        {0, 3, 0, "\n\n\n"},
        {0, 3, 1, "||\n||\n||\n"},
        {-2, 2, 1, "||\n||\n"},
        {3, 0, 0, ""},
        {3, 0, 1, ""},
        {3, -1, 1, ""},
    };
    for (const auto& c : cases) {
        settings.border = c.border;
        // make_grid sizes its arrays by the six cells, not by the shape, so a negative count is
        // never used as a size.
        EXPECT_EQ(render(make_grid(c.columns, c.rows, first_six_steps())), c.expected)
            << c.columns << "x" << c.rows << ", border " << c.border;
    }
}

TEST(FrameLine, IsPlusDashesPlus)
{
    // The width counts the dashes alone; the two corners come on top of it.
    const struct {
        int width;
        const char* expected;
    } cases[] = {
        {3, "+---+\n"},
        {1, "+-+\n"},
        {0, "++\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture([&](std::FILE* out) { print_frame_line(c.width, out); }), c.expected)
            << "width " << c.width;
}

}  // namespace
