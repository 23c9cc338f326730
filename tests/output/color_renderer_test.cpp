#include "output/color_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "config/settings.h"
#include "output/plain_renderer.h"
#include "output_fixture.h"
#include "support/ansi_text.h"

namespace {

constexpr int default_last_index = 22;  // "   ...',;:clodxkO0KXNWM"

std::string render_one(const CellValues& cell)
{
    const CharGrid grid = make_grid(1, 1, {cell});
    return capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); });
}

std::string describe(const CellValues& c)
{
    return "I=" + std::to_string(c.i) + " R=" + std::to_string(c.r) + " G=" + std::to_string(c.g) +
           " B=" + std::to_string(c.b);
}

class ColorRenderer : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
};

const float below_095 = std::nextafter(0.95f, 0.0f);
const float below_07 = std::nextafter(0.7f, 0.0f);

TEST_F(ColorRenderer, AnsiRulesInOrder)
{
    struct Case {
        const char* name;
        CellValues cell;
        std::string expected;
        std::string with_fill;
    };
    const Case cases[] = {
        {"red", {0.5f, 1, 0, 0}, colored(31, 'l'), colored(41, 'l')},
        {"red before white and bold", {1.0f, 1, 0, 0}, colored(31, 'M'), colored(41, 'M')},
        {"green", {0.5f, 0, 1, 0}, colored(32, 'l'), colored(42, 'l')},
        {"yellow before white", {0.5f, 1, 1, 0}, colored(33, 'l'), colored(43, 'l')},
        {"dark yellow, R + G not above 0.9", {0.5f, 0.45f, 0.45f, 0}, "l", "l"},
        {"blue", {0.5f, 0, 0, 1}, colored(34, 'l'), colored(44, 'l')},
        {"blue just below 0.95", {below_095, 0, 0, 1}, colored(34, 'W'), colored(44, 'W')},
        {"blue at 0.95 is not blue", {0.95f, 0, 0, 1}, "W", "W"},
        {"magenta", {0.5f, 1, 0, 1}, colored(35, 'l'), colored(45, 'l')},
        {"cyan", {0.5f, 0, 1, 1}, colored(36, 'l'), colored(46, 'l')},
        {"white, sum equal to 3 I", {0.5f, 0.5f, 0.5f, 0.5f}, colored(37, 'l'), colored(47, 'l')},
        {"black cell is white", {0, 0, 0, 0}, colored(37, ' '), colored(47, ' ')},
        {"gray source at 0.95 is bold", {0.95f, 0, 0, 0}, bold('W'), bold('W')},
        {"gray source at 1.0 is bold", {1.0f, 0, 0, 0}, bold('M'), bold('M')},
        {"gray source below 0.95 is bare", {below_095, 0, 0, 0}, "W", "W"},
        {"gray source mid-level is bare", {0.5f, 0, 0, 0}, "l", "l"},
        {"bright colour cell is never bold", {0.96f, 0.9f, 0.9f, 1.0f}, "W", "W"},
    };
    for (const Case& c : cases) {
        settings.fill_background = 0;
        EXPECT_EQ(render_one(c.cell), c.expected + "\n") << c.name << ", " << describe(c.cell);
        settings.fill_background = 1;
        EXPECT_EQ(render_one(c.cell), c.with_fill + "\n") << c.name << " with --fill, " << describe(c.cell);
    }
}

TEST_F(ColorRenderer, AnsiGrayscale)
{
    struct Case {
        CellValues cell;
        std::string expected;
        std::string with_fill;
    };
    const Case cases[] = {
        {{0.7f, 0, 0, 0}, colored(37, 'k'), colored(47, 'k')},
        {{below_07, 0, 0, 0}, "k", "k"},
        {{1.0f, 0, 0, 0}, colored(37, 'M'), colored(47, 'M')},
        {{0, 0, 0, 0}, " ", " "},
        {{0.5f, 1, 0, 0}, "l", "l"},
        {{0.96f, 0, 0, 1}, colored(37, 'W'), colored(47, 'W')},
    };
    settings.use_colors = settings.grayscale_colors = 1;
    for (const Case& c : cases) {
        settings.fill_background = 0;
        EXPECT_EQ(render_one(c.cell), c.expected + "\n") << describe(c.cell);
        settings.fill_background = 1;
        EXPECT_EQ(render_one(c.cell), c.with_fill + "\n") << "with --fill, " << describe(c.cell);
    }
}

// The colour renderer mirrors the intensity before choosing the step, the
// plain renderer mirrors the step: they part on exact half steps.
TEST_F(ColorRenderer, InvertClearMirrorsIntensityNotStep)
{
    settings.invert = 0;
    const CharGrid grid = make_grid(3, 1, {{0.25f}, {0.0f}, {1.0f}});
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              std::string("0") + colored(37, 'M') + bold(' ') + "\n");
    EXPECT_EQ(capture([&](std::FILE* out) { render_plain(&grid, default_last_index, out); }), "OM \n");
}

TEST_F(ColorRenderer, OutOfRangeIntensityStaysInPalette)
{
    EXPECT_EQ(render_one({-0.5f, 0, 0, 0}), colored(37, ' ') + "\n");
    EXPECT_EQ(render_one({1.5f, 0, 0, 0}), bold('M') + "\n");
    settings.invert = 0;
    EXPECT_EQ(render_one({1.5f, 0, 0, 0}), bold(' ') + "\n");
    EXPECT_EQ(render_one({-0.5f, 0, 0, 0}), colored(37, 'M') + "\n");
}

// A red 'l', a black ' ', a bold 'M' and a bare 'l'.
const std::vector<CellValues> two_by_two = {{0.5f, 1, 0, 0}, {0, 0, 0, 0}, {1.0f, 0, 0, 0}, {0.5f, 0, 0, 0}};

TEST_F(ColorRenderer, AnsiRowOrderBarsAndFlips)
{
    const std::string a = colored(31, 'l'), b = colored(37, ' '), c = bold('M'), d = "l";
    const struct {
        bool flip_x, flip_y, border;
        std::string expected;
    } cases[] = {
        {false, false, false, a + b + "\n" + c + d + "\n"},
        {false, false, true, "|" + a + b + "|\n|" + c + d + "|\n"},
        {true, false, true, "|" + b + a + "|\n|" + d + c + "|\n"},
        {false, true, false, c + d + "\n" + a + b + "\n"},
        {true, true, true, "|" + d + c + "|\n|" + b + a + "|\n"},
    };
    const CharGrid grid = make_grid(2, 2, two_by_two);
    for (const auto& k : cases) {
        settings.flip_x = k.flip_x;
        settings.flip_y = k.flip_y;
        settings.border = k.border;
        EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }), k.expected)
            << "flip_x " << k.flip_x << " flip_y " << k.flip_y << " border " << k.border;
    }
}

TEST_F(ColorRenderer, EmptyGrids)
{
    const CharGrid no_rows = make_grid(3, 0, {});
    settings.border = 1;
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&no_rows, default_last_index, out); }), "");
    const CharGrid no_columns = make_grid(0, 2, {});
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&no_columns, default_last_index, out); }), "||\n||\n");
    settings.html_output = 1;
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&no_columns, default_last_index, out); }),
              "||<br/>||<br/>");
}

std::string span(const char* color, const char* text)
{
    return std::string("<span style='color:#") + color + ";'>" + text + "</span>";
}

std::string span(const char* color, const char* background, const char* text)
{
    return std::string("<span style='color:#") + color + "; background-color:#" + background + ";'>" + text +
           "</span>";
}

TEST_F(ColorRenderer, XhtmlCells)
{
    struct Case {
        const char* name;
        bool grayscale;
        CellValues cell;
        std::string expected;
        std::string with_fill;
    };
    const Case cases[] = {
        {"gray source", false, {0.5f, 0, 0, 0}, span("808080", "l"), span("404040", "808080", "l")},
        {"gray source just above 1/255", false, {2 / 255.0f, 0, 0, 0}, span("020202", "&nbsp;"),
         span("010101", "020202", "&nbsp;")},
        {"intensity 1/255 is not gray", false, {1 / 255.0f, 0, 0, 0}, span("000000", "&nbsp;"),
         span("000000", "000000", "&nbsp;")},
        {"black cell", false, {0, 0, 0, 0}, span("000000", "&nbsp;"), span("000000", "000000", "&nbsp;")},
        {"colour", false, {0.5f, 1, 0, 0}, span("ff0000", "l"), span("800000", "ff0000", "l")},
        {"lower-case two-digit hex", false, {1.0f, 10 / 255.0f, 171 / 255.0f, 5 / 255.0f}, span("0aab05", "M"),
         span("0aab05", "0aab05", "M")},
        {"colour levels clamped", false, {0.5f, 1.2f, -0.1f, 0.5f}, span("ff0080", "l"),
         span("990040", "ff0080", "l")},
        {"gray level clamped", false, {1.3f, 0, 0, 0}, span("ffffff", "M"), span("a6a6a6", "ffffff", "M")},
        {"grayscale on a colour cell", true, {0.2989f, 1, 0, 0}, span("4c4c4c", ","),
         span("262626", "4c4c4c", ",")},
        {"grayscale below zero", true, {-0.2f, 0, 0, 0}, span("000000", "&nbsp;"),
         span("000000", "000000", "&nbsp;")},
    };
    settings.html_output = 1;
    for (const Case& c : cases) {
        settings.grayscale_colors = c.grayscale;
        settings.fill_background = 0;
        EXPECT_EQ(render_one(c.cell), c.expected + "<br/>") << c.name << ", " << describe(c.cell);
        settings.fill_background = 1;
        EXPECT_EQ(render_one(c.cell), c.with_fill + "<br/>") << c.name << " with --fill, " << describe(c.cell);
    }
}

TEST_F(ColorRenderer, XhtmlRowsOnOneLine)
{
    settings.html_output = 1;
    settings.border = 1;
    const CharGrid grid = make_grid(2, 2, two_by_two);
    const std::string a = span("ff0000", "l"), b = span("000000", "&nbsp;"), c = span("ffffff", "M"),
                      d = span("808080", "l");
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              "|" + a + b + "|<br/>|" + c + d + "|<br/>");
    settings.border = 0;
    settings.flip_x = settings.flip_y = 1;
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              d + c + "<br/>" + b + a + "<br/>");
}

// Rows wider than the 128 KiB block of the writer go out in a write of their
// own, after whatever the block held, and in order with what follows.
TEST_F(ColorRenderer, WideRows)
{
    const int w = 14000;
    const CellValues bare = {0.5f, 0, 0, 0}, red = {0.5f, 1, 0, 0};
    std::vector<CellValues> cells(static_cast<std::size_t>(w) * 3, bare);
    std::fill(cells.begin() + w, cells.begin() + 2 * w, red);
    cells[2 * w - 1] = {1.0f, 0, 0, 0};
    const CharGrid grid = make_grid(w, 3, cells);
    const std::size_t block = std::size_t{1} << 17;

    std::string red_row;
    for (int x = 0; x < w - 1; ++x)
        red_row += colored(31, 'l');
    red_row += bold('M') + "\n";
    ASSERT_GT(red_row.size(), block);
    const std::string bare_row = std::string(static_cast<std::size_t>(w), 'l') + "\n";
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              bare_row + red_row + bare_row);

    settings.html_output = 1;
    settings.fill_background = 1;
    std::string spans;
    for (int x = 0; x < w; ++x)
        spans += span("404040", "808080", "l");
    const std::string bare_html = spans + "<br/>";
    std::string red_html;
    for (int x = 0; x < w - 1; ++x)
        red_html += span("800000", "ff0000", "l");
    red_html += span("808080", "ffffff", "M") + "<br/>";
    ASSERT_GT(bare_html.size(), block);
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              bare_html + red_html + bare_html);
}

}  // namespace
