#include "output/color_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "output/plain_renderer.h"
#include "output_fixture.h"
#include "support/capture.h"
#include "support/ansi_text.h"
#include "support/xterm_reference.h"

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

std::string rgb_code(int layer, int r, int g, int b)
{
    std::string text = "\x1b[";
    for (int n : {layer, 2, r, g}) {
        text += std::to_string(n);
        text += ';';
    }
    text += std::to_string(b);
    text += 'm';
    return text;
}

std::string xterm_code(int layer, int n)
{
    std::string text = "\x1b[";
    text += std::to_string(layer);
    text += ";5;";
    text += std::to_string(n);
    text += 'm';
    return text;
}

const std::string reset = "\x1b[0m";

// Built by appending, for the reason given in ansi_text.h.
std::string joined(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += part;
    return text;
}

// Codes are written where they change along a line, and compared after
// rounding and mapping: the third cell differs from the first in its
// values, yet has its codes without --fill, and with --fill in 256 colours.
TEST_F(ColorRenderer, FullColorCodesOnlyWhereTheyChange)
{
    const float almost_one = 0.999f;
    const CharGrid grid = make_grid(5, 2,
        {{0.5f, 1, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, almost_one, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 0, 1, 0},
         {0.5f, 0, 1, 0}, {0.5f, 0, 1, 0}, {0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0.5f, 0, 0, 0}});
    auto tc = [](int r, int g, int b) { return rgb_code(38, r, g, b); };
    auto tc_fill = [](int r, int g, int b, int br, int bg, int bb) {
        return joined({rgb_code(38, r, g, b), rgb_code(48, br, bg, bb)});
    };
    auto x = [](int n) { return xterm_code(38, n); };
    auto x_fill = [](int n, int background) { return joined({xterm_code(38, n), xterm_code(48, background)}); };
    const struct {
        ColorDepth depth;
        bool fill;
        std::string expected;
    } cases[] = {
        {COLORS_24BIT, false,
         joined({tc(255, 0, 0), "lll", tc(0, 255, 0), "ll", reset, "\n",
                 tc(0, 255, 0), "ll", tc(128, 128, 128), "l", tc(0, 0, 0), " ", tc(128, 128, 128), "l", reset, "\n"})},
        {COLORS_24BIT, true,
         joined({tc_fill(128, 0, 0, 255, 0, 0), "ll", tc_fill(127, 0, 0, 255, 0, 0), "l", tc_fill(0, 128, 0, 0, 255, 0),
                 "ll", reset, "\n",
                 tc_fill(0, 128, 0, 0, 255, 0), "ll", tc_fill(64, 64, 64, 128, 128, 128), "l", tc_fill(0, 0, 0, 0, 0, 0),
                 " ", tc_fill(64, 64, 64, 128, 128, 128), "l", reset, "\n"})},
        {COLORS_256, false,
         joined({x(196), "lll", x(46), "ll", reset, "\n",
                 x(46), "ll", x(244), "l", x(16), " ", x(244), "l", reset, "\n"})},
        {COLORS_256, true,
         joined({x_fill(88, 196), "lll", x_fill(28, 46), "ll", reset, "\n",
                 x_fill(28, 46), "ll", x_fill(238, 244), "l", x_fill(16, 16), " ", x_fill(238, 244), "l", reset, "\n"})},
    };
    settings.use_colors = 1;
    for (const auto& c : cases) {
        settings.color_depth = c.depth;
        settings.fill_background = c.fill;
        EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }), c.expected)
            << "depth " << c.depth << " fill " << c.fill;
    }
}

// The frame's bars stay outside the colours, the reset comes before the
// closing one, and flipping changes which cell comes first on the line.
TEST_F(ColorRenderer, FullColorFramesFlipsAndEmptyLines)
{
    settings.use_colors = 1;
    settings.color_depth = COLORS_24BIT;
    settings.border = 1;
    settings.flip_x = 1;
    const CharGrid grid = make_grid(3, 1, {{0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 0, 1, 0}});
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
              joined({"|", rgb_code(38, 0, 255, 0), "ll", rgb_code(38, 255, 0, 0), "l", reset, "|\n"}));
    const CharGrid no_columns = make_grid(0, 2, {});
    for (ColorDepth depth : {COLORS_24BIT, COLORS_256}) {
        settings.color_depth = depth;
        EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&no_columns, default_last_index, out); }),
                  "||\n||\n");
    }
}

// Rows far wider than the write block go out whole, through the direct
// write, with the codes of each line.
TEST_F(ColorRenderer, FullColorRowsWiderThanTheWriteBlock)
{
    settings.use_colors = 1;
    settings.color_depth = COLORS_24BIT;
    const int w = 20000;
    std::vector<CellValues> cells(static_cast<std::size_t>(w) * 2);
    std::string expected;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < w; ++x) {
            const int level = (x * 7 + y) % 256;
            cells[static_cast<std::size_t>(y) * w + x] = {0.5f, level / 255.0f, 1.0f - level / 255.0f, 0.25f};
            expected += rgb_code(38, level, 255 - level, 64);
            expected += 'l';
        }
        expected += reset;
        expected += '\n';
    }
    const CharGrid grid = make_grid(w, 2, cells);
    ASSERT_GT(expected.size() / 2, std::size_t{1} << 17);
    EXPECT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }), expected);
}

TEST(XtermColors, NearestEntryAsTryingEveryOne)
{
    // Around every cube level and every midpoint between two, every fifth
    // value between; the gray axis and its neighbours; random colours.
    std::vector<int> values;
    for (int v = 0; v < 256; ++v) {
        bool near_edge = v % 5 == 0;
        for (int edge : {0, 47, 48, 95, 115, 116, 135, 155, 156, 175, 195, 196, 215, 235, 236, 255})
            near_edge = near_edge || std::abs(v - edge) <= 1;
        if (near_edge)
            values.push_back(v);
    }
    for (int r : values)
        for (int g : values)
            for (int b : values)
                ASSERT_EQ(xterm_color_index(r, g, b), nearest_xterm_reference(r, g, b)) << r << "," << g << "," << b;
    for (int v = 0; v < 256; ++v)
        for (int dg = -6; dg <= 6; ++dg)
            for (int db = -6; db <= 6; ++db) {
                const int g = std::clamp(v + dg, 0, 255), b = std::clamp(v + db, 0, 255);
                ASSERT_EQ(xterm_color_index(v, g, b), nearest_xterm_reference(v, g, b)) << v << "," << g << "," << b;
            }
    std::mt19937 random(14);
    for (int k = 0; k < 200000; ++k) {
        const int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
                  b = static_cast<int>(random() % 256);
        ASSERT_EQ(xterm_color_index(r, g, b), nearest_xterm_reference(r, g, b)) << r << "," << g << "," << b;
    }
}


// The 24-bit and 256-colour lines as the rules say them, written out one
// cell after another with snprintf: the slow reference the renderer's runs,
// tables and blocks must match byte for byte.
int reference_level(double value)
{
    const double c = value + 0.5;
    if (!(c >= 0.0))
        return 0;
    return c >= 255.0 ? 255 : static_cast<int>(c);
}

std::string reference_code(int layer, int r, int g, int b)
{
    char text[32];
    if (settings.color_depth == COLORS_24BIT)
        std::snprintf(text, sizeof text, "\x1b[%d;2;%d;%d;%dm", layer, r, g, b);
    else
        std::snprintf(text, sizeof text, "\x1b[%d;5;%dm", layer, nearest_xterm_reference(r, g, b));
    return text;
}

std::string reference_codes(const CellValues& c)
{
    const double one_level = 1.0f / 255.0f;
    const bool fill = settings.fill_background;
    int fg[3], bg[3];
    if (settings.grayscale_colors || (c.r < one_level && c.g < one_level && c.b < one_level && c.i > one_level)) {
        const int v = reference_level(255.0 * c.i);
        const int h = fill ? reference_level(255.0 * c.i * 0.5) : v;
        fg[0] = fg[1] = fg[2] = h;
        bg[0] = bg[1] = bg[2] = v;
    } else {
        const double channels[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            bg[k] = reference_level(255.0 * channels[k]);
            fg[k] = fill ? reference_level(255.0 * c.i * channels[k]) : bg[k];
        }
    }
    std::string codes = reference_code(38, fg[0], fg[1], fg[2]);
    if (fill)
        codes += reference_code(48, bg[0], bg[1], bg[2]);
    return codes;
}

std::string reference_lines(const std::vector<CellValues>& cells, int w, int h)
{
    std::string text;
    for (int y = 0; y < h; ++y) {
        const int line = settings.flip_y ? h - 1 - y : y;
        if (settings.border)
            text += '|';
        std::string in_force;
        for (int x = 0; x < w; ++x) {
            const CellValues& c = cells[static_cast<std::size_t>(line * w + (settings.flip_x ? w - 1 - x : x))];
            const std::string codes = reference_codes(c);
            if (codes != in_force)
                text += codes;
            in_force = codes;
            text += settings.palette[palette_step(settings.invert ? c.i : 1.0 - c.i, default_last_index)];
        }
        if (w > 0)
            text += "\x1b[0m";
        if (settings.border)
            text += '|';
        text += '\n';
    }
    return text;
}

// The options that change a cell's bytes, in all combinations; past the
// first eight rounds also those that change their order.
void expect_reference_bytes(const std::vector<CellValues>& cells, int w, int h, int rounds = 64)
{
    const CharGrid grid = make_grid(w, h, cells);
    for (int round = 0; round < rounds; ++round) {
        settings = Settings{};
        settings.use_colors = 1;
        settings.color_depth = round % 2 ? COLORS_256 : COLORS_24BIT;
        settings.fill_background = round / 2 % 2;
        settings.grayscale_colors = round / 4 % 2;
        settings.flip_x = round / 8 % 2;
        settings.invert = round / 16 % 2;
        settings.flip_y = round / 32 % 2;
        settings.border = round % 3 == 1;
        ASSERT_EQ(capture([&](std::FILE* out) { render_colored(&grid, default_last_index, out); }),
                  reference_lines(cells, w, h))
            << "round " << round << ", " << w << "x" << h;
    }
}

// The component levels where the decimal digits change (9/10, 99/100),
// both ends, and where the nearest cube level or gray changes, in all
// combinations; every value of a component and every index.
TEST_F(ColorRenderer, FullColorCellsAsWrittenOutPlainly)
{
    const int levels[] = {0,   1,   8,   9,   10,  11,  18,  47,  48,  98,  99,  100, 101, 114, 115,
                          116, 128, 135, 155, 156, 175, 195, 196, 215, 228, 233, 235, 236, 238, 254, 255};
    std::vector<CellValues> cells;
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                cells.push_back({(r + 2 * g + b) / 1020.0f, r / 255.0f, g / 255.0f, b / 255.0f});
    // Gray cells, and one component just below half a level or at it.
    for (int v : levels)
        cells.push_back({v / 255.0f, 0, 0, 0});
    // Every value in each component, and every entry of xterm's table.
    for (int v = 0; v < 256; ++v)
        cells.push_back({0.5f, v / 255.0f, (255 - v) / 255.0f, (v * 7 % 256) / 255.0f});
    for (const XtermEntry& entry : xterm_table())
        cells.push_back({0.5f, entry.r / 255.0f, entry.g / 255.0f, entry.b / 255.0f});
    cells.push_back({0.5f, 0.5f / 255.0f, 0, 0});
    cells.push_back({0.5f, std::nextafter(0.5f / 255.0f, 0.0f), 0, 0});
    cells.push_back({1.5f, 1.5f, -0.5f, 0.2f});
    const int w = 61;
    cells.resize((cells.size() + w - 1) / w * w, CellValues{0.25f, 0.5f, 0.75f, 1});
    expect_reference_bytes(cells, w, static_cast<int>(cells.size()) / w, 8);
}

// Runs of equal cells, as enlarging makes them, of every length up to
// beyond a few vector widths, each run unlike the one before in a single
// channel, in turn each of the four, so that a run taken one cell too far
// shows, whichever way the line is read; and single cells between runs
// alike, which a run must not step over.
std::vector<CellValues> runs_of_every_length()
{
    const CellValues kinds[] = {{0.5f, 1, 0, 0}, {0.2f, 1, 0, 0}, {0.2f, 0, 0, 0}, {0.2f, 0, 0.6f, 0},
                                {0.2f, 0, 0.6f, 1}, {0.9f, 0, 0.6f, 1}};
    std::vector<CellValues> cells;
    int kind = 0;
    for (int length = 1; length <= 19; ++length)
        for (int repeat = 0; repeat < 2; ++repeat, kind = (kind + 1) % 6)
            cells.insert(cells.end(), static_cast<std::size_t>(length), kinds[kind]);
    // Single cells unlike the runs around them, which are alike, each in
    // one channel.
    const CellValues odd[] = {kinds[2], kinds[4], {0.7f, 0, 0.6f, 0}, {0.2f, 1, 0.6f, 0}};
    for (int length = 1; length <= 13; ++length) {
        cells.insert(cells.end(), static_cast<std::size_t>(length), kinds[3]);
        cells.push_back(odd[length % 4]);
    }
    return cells;
}

TEST_F(ColorRenderer, FullColorRunsOfEveryLength)
{
    const std::vector<CellValues> cells = runs_of_every_length();
    const int w = static_cast<int>(cells.size());
    expect_reference_bytes(cells, w, 1);
    // Lines that start and end inside runs, on every offset.
    for (int cut = 1; cut <= 9; ++cut) {
        const std::vector<CellValues> part(cells.begin() + cut, cells.end() - 10 + cut);
        expect_reference_bytes(part, static_cast<int>(part.size()), 1);
    }
}


// The 8-colour rule written out plainly, test after test, and a line of
// its cells formatted one by one: the slow reference for the renderer's
// steps worked out ahead, its neighbour bits and its runs.
int reference_eight_number(const CellValues& cell)
{
    const double i = cell.i, r = cell.r, g = cell.g, b = cell.b;
    const double t = 0.1f, high = 0.9f, white = 0.95f, level = 1.0f / 255.0f;
    int code = 0;
    if (settings.grayscale_colors)
        code = i >= double{0.7f} ? 37 : 0;
    else if (r - t > b && r - t > g)
        code = 31;
    else if (g - t > b && g - t > r)
        code = 32;
    else if (g - t > b && r - t > b && r + g > high)
        code = 33;
    else if (b - t > g && b - t > r && i < white)
        code = 34;
    else if (b - t > g && r - t > g && r + b > high)
        code = 35;
    else if (b - t > r && g - t > r && g + b > high)
        code = 36;
    else if (r + g + b >= 3.0 * i)
        code = 37;
    else if (i >= white && r < level && g < level && b < level)
        code = 1;
    return settings.fill_background && code > 1 ? code + 10 : code;
}

std::string reference_eight_lines(const std::vector<CellValues>& cells, int w, int h,
                                  const std::vector<std::string>& glyphs)
{
    std::string text;
    for (int y = 0; y < h; ++y) {
        const int line = settings.flip_y ? h - 1 - y : y;
        if (settings.border)
            text += '|';
        for (int x = 0; x < w; ++x) {
            const CellValues& c = cells[static_cast<std::size_t>(line * w + (settings.flip_x ? w - 1 - x : x))];
            const int step = palette_step(settings.invert ? c.i : 1.0 - c.i, default_last_index);
            const std::string glyph = glyphs.empty() ? std::string(1, settings.palette[step]) : glyphs[step];
            const int n = reference_eight_number(c);
            if (n == 0) {
                text += glyph;
                continue;
            }
            text += "\x1b[";
            text += std::to_string(n);
            text += 'm';
            text += glyph;
            text += "\x1b[0m";
        }
        if (settings.border)
            text += '|';
        text += '\n';
    }
    return text;
}

// The options that change an 8-colour cell's bytes or their order, in all
// combinations, with the palette's bytes and with texts of a UTF-8
// palette's characters.
void expect_eight_color_reference(const std::vector<CellValues>& cells, int w, int h)
{
    std::vector<std::string> texts;
    for (int k = 0; k <= default_last_index; ++k)
        texts.push_back(k % 2 ? "\xc3\xa9" + std::to_string(k) : std::string(1, static_cast<char>('a' + k)));
    const CharGrid grid = make_grid(w, h, cells);
    for (int round = 0; round < 64; ++round) {
        settings = Settings{};
        settings.use_colors = 1;
        settings.fill_background = round % 2;
        settings.grayscale_colors = round / 2 % 2;
        settings.flip_x = round / 4 % 2;
        settings.invert = round / 8 % 2;
        settings.flip_y = round / 16 % 2;
        settings.border = round % 3 == 1;
        const bool text = round / 32 % 2;
        const std::string written = capture([&](std::FILE* out) {
            if (text)
                render_colored_glyphs(&grid, default_last_index, texts, out);
            else
                render_colored(&grid, default_last_index, out);
        });
        ASSERT_EQ(written, reference_eight_lines(cells, w, h, text ? texts : std::vector<std::string>{}))
            << "round " << round << ", " << w << "x" << h;
    }
}

// Every threshold of the rule and of the palette's steps, a float step
// either side, 0, -0, 1, above 1, below 0, infinity and NaN, in every
// channel in all combinations; lines of odd width, so that a last cell is
// left alone, and random cells, whose two cells of a pair differ.
TEST_F(ColorRenderer, EightColorCellsAsTheRuleSaysThem)
{
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.45f, 0.5f, 1.5f, -0.5f,
                                 std::numeric_limits<float>::infinity(), std::nanf("")};
    for (float v : {0.1f, 0.7f, 0.9f, 0.95f, 1.0f / 255.0f}) {
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0f));
        values.push_back(std::nextafter(v, 1.0f));
    }
    // The two intensities either side of each step's bound, with and
    // without --invert (the step falls with the intensity, or rises).
    std::vector<float> intensities = values;
    for (const bool invert : {false, true})
        for (int n = 1; n <= default_last_index; ++n) {
            const auto below = [&](float i) { return palette_step(invert ? i : 1.0 - i, default_last_index) < n; };
            const float middle = (n - 0.5f) / default_last_index;
            float i = invert ? middle : 1.0f - middle;
            const bool start = below(i);
            const float toward = start == invert ? 2.0f : -1.0f;
            float next = std::nextafter(i, toward);
            for (; below(next) == start; next = std::nextafter(i, toward))
                i = next;
            intensities.push_back(i);
            intensities.push_back(next);
        }
    // Every colour of three values, the intensity going through them all.
    std::vector<CellValues> cells;
    for (float r : values)
        for (float g : values)
            for (float b : values)
                cells.push_back({intensities[(cells.size() * 5) % intensities.size()], r, g, b});
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (int k = 0; k < 20000; ++k)
        cells.push_back({unit(random), unit(random), unit(random), unit(random)});
    const int w = 61;
    cells.resize((cells.size() / w + 1) * w - 30, CellValues{0.25f, 0.5f, 0.75f, 1});
    // Lines of one cell, two and three: all of the line is the end.
    for (int small = 1; small <= 3; ++small)
        expect_eight_color_reference(std::vector<CellValues>(cells.begin(), cells.begin() + 6 * small), small, 6);
    cells.resize(cells.size() / w * w);
    expect_eight_color_reference(cells, w, static_cast<int>(cells.size()) / w);
}

// The same runs in 8-colour cells, the lines cut on every offset.
TEST_F(ColorRenderer, EightColorRunsOfEveryLength)
{
    const std::vector<CellValues> cells = runs_of_every_length();
    for (int cut = 0; cut <= 9; ++cut) {
        const std::vector<CellValues> part(cells.begin() + cut, cells.end() - 10 + cut);
        expect_eight_color_reference(part, static_cast<int>(part.size()), 1);
    }
}

// What a renderer writes into a real file, between other output of the
// stream.
template <typename Render>
std::string written_to_file(Render render)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    std::fputs("before", file);
    render(file);
    std::fputs("after", file);
    return read_back(file);
}

// Lines stored once for many, written again and again across the ends of
// the write blocks, whose size the lines do not divide; into a memory
// stream, which takes the bytes through its own writes, and a file, which
// takes them by the descriptor after what the stream held.
TEST_F(ColorRenderer, SharedLinesAcrossWriteBlocks)
{
    const int w = 2001, h = 120;
    std::vector<CellValues> stored(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            stored[static_cast<std::size_t>(y) * w + x] = {(x / 7 % 5) / 4.0f, (x / 7 % 3) / 2.0f, y % 2 * 0.5f, 1};
    CharGrid grid = make_grid(w, h, stored);
    grid.stored_line = std::make_unique<int32_t[]>(h);
    std::vector<CellValues> shown;
    for (int y = 0; y < h; ++y) {
        // Line 0 begins a block that line 1, again and again, overruns;
        // then lines of their own and shorter repeats.
        grid.stored_line[y] = y < 2 || (y > 70 && (y % 4 == 0 || y % 7 == 0)) ? y : grid.stored_line[y - 1];
        const auto line = stored.begin() + static_cast<std::ptrdiff_t>(grid.stored_line[y]) * w;
        shown.insert(shown.end(), line, line + w);
    }
    const auto colored = [&](std::FILE* out) { render_colored(&grid, default_last_index, out); };
    for (ColorDepth depth : {COLORS_24BIT, COLORS_256}) {
        settings.use_colors = 1;
        settings.color_depth = depth;
        const std::string expected = reference_lines(shown, w, h);
        ASSERT_GT(expected.size(), std::size_t{3} << 17);
        EXPECT_EQ(capture(colored), expected) << "depth " << depth;
        EXPECT_EQ(written_to_file(colored), "before" + expected + "after") << "depth " << depth << ", to a file";
    }
    // Plain rows, a block of which holds a few lines only: as the lines
    // stored one by one give them.
    settings = Settings{};
    const CharGrid separate = make_grid(w, h, shown);
    const std::string expected = capture([&](std::FILE* out) { render_plain(&separate, default_last_index, out); });
    ASSERT_GT(expected.size(), std::size_t{1} << 17);
    const auto plain = [&](std::FILE* out) { render_plain(&grid, default_last_index, out); };
    EXPECT_EQ(capture(plain), expected);
    EXPECT_EQ(written_to_file(plain), "before" + expected + "after");
}

}  // namespace
