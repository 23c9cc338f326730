// The grid takes shortcuts (fixed-point brightness sums, integer colour
// sums, cheaper cell updates) that must give exactly what the plain rules
// give. This compares it, bit for bit and in the colour outputs, with those
// rules written out directly: random images, sizes and weights, and cells
// that sit on float rounding boundaries. Every case runs with no shortcut
// (the grid's own rule against the one written out here), with each
// shortcut alone (over the ones it builds on) and with all of them, so a
// failure names the shortcut that broke; and each picture also stored
// turned or mirrored in each of the seven EXIF orientations that do that,
// its decoded rows through the row loop, which feeds the grid by bands,
// cells' sums or mirrored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/char_grid.h"
#include "grid/grid_accumulator.h"
#include "grid/grid_shortcuts.h"
#include "grid/linear_brightness.h"
#include "input/image_source.h"
#include "input/oriented_rows.h"
#include "output/color_renderer.h"
#include "output/output_fixture.h"
#include "support/extended_precision.h"
#include "support/plain_grid.h"
#include "support/grid_cells.h"

namespace {

// Row r of an image, pixel after pixel.
using RowSource = std::function<const unsigned char*(int r)>;

struct Image {
    int width = 0, height = 0, samples = 3;
    RowSource row;
};

// With keep_runs, lines of cell runs stay one value a run, as the colour
// output reads them.
void run_grid(CharGrid& grid, const Image& image, int w, int h, bool colors, bool keep_runs = false)
{
    settings.width = w;
    settings.height = h;
    settings.use_colors = colors;
    grid_create(&grid);
    grid_reset(&grid);
    grid_map_columns(&grid, image.width, image.height, image.samples);
    for (int r = 0; r < image.height; ++r)
        grid_accumulate_row(&grid, image.row(r), r, image.height);
    grid_average(&grid, keep_runs);
}

// Decoded rows handed over one by one, as a decoder would.
class StoredRows final : public ImageSource {
public:
    StoredRows(std::vector<unsigned char> pixels, int width, int height, int samples, int shown_in)
        : pixels_(std::move(pixels))
    {
        this->width = width;
        this->height = height;
        this->samples = samples;
        orientation = shown_in;
    }
    void start() override {}
    void read_row(JSAMPLE* row) override
    {
        const size_t bytes = static_cast<size_t>(width) * samples;
        std::memcpy(row, pixels_.data() + static_cast<size_t>(next_++) * bytes, bytes);
    }
    void finish() override {}

private:
    std::vector<unsigned char> pixels_;
    int next_ = 0;
};

// The same picture stored so that `orientation` (2 to 8) shows it, its
// decoded rows through the row loop.
void run_turned(CharGrid& grid, const Image& image, int w, int h, bool colors, int orientation)
{
    settings.width = w;
    settings.height = h;
    settings.use_colors = colors;
    const int s = image.samples;
    const bool sideways = orientation >= 5;
    const int width = sideways ? image.height : image.width, height = sideways ? image.width : image.height;
    std::vector<unsigned char> decoded(static_cast<size_t>(width) * height * s);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Where shown pixel (x, y) is stored.
            int column = x, row = y;
            switch (orientation) {
            case 2: column = width - 1 - x; break;
            case 3: column = width - 1 - x; row = height - 1 - y; break;
            case 4: row = height - 1 - y; break;
            case 5: column = y; row = x; break;
            case 6: column = y; row = height - 1 - x; break;
            case 7: column = width - 1 - y; row = height - 1 - x; break;
            default: column = width - 1 - y; row = x; break;
            }
            std::memcpy(decoded.data() + (static_cast<size_t>(row) * width + column) * s,
                        image.row(y) + static_cast<size_t>(x) * s, static_cast<size_t>(s));
        }
    StoredRows source(std::move(decoded), width, height, s, orientation);
    grid_create(&grid);
    grid_reset(&grid);
    grid_map_columns(&grid, image.width, image.height, s);
    feed_rows(source, &grid);
    grid_average(&grid);
}

void expect_same_bits(const std::vector<float>& actual, const std::vector<float>& expected, const char* what,
                      const std::string& where)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        if (std::memcmp(&actual[k], &expected[k], sizeof(float)) != 0) {
            ADD_FAILURE() << what << " differs at cell " << k << " (" << where << "): " << actual[k] << " vs "
                          << expected[k];
            return;
        }
    }
}

struct ColourOutput {
    const char* name;
    int html, fill, flip_x;
    ColorDepth depth;
};

std::string render(const CharGrid& grid, const ColourOutput& o)
{
    settings.html_output = o.html;
    settings.fill_background = o.fill;
    settings.flip_x = o.flip_x;
    settings.color_depth = o.depth;
    const int last_index = static_cast<int>(std::strlen(settings.palette)) - 1;
    std::string text = capture([&](std::FILE* out) { render_colored(&grid, last_index, out); });
    settings.html_output = settings.fill_background = settings.flip_x = 0;
    settings.color_depth = Settings{}.color_depth;
    return text;
}

// The grid against the rules, cell by cell and in the three colour outputs.
void check(const Image& image, int w, int h, bool colors, const std::string& where)
{
    CharGrid grid;
    run_grid(grid, image, w, h, colors);
    const PlainGrid ref = plain_grid(image.width, image.height, image.samples, image.row, w, h, colors);
    for (int i = 0; i < h; ++i)
        ASSERT_EQ(grid.rows_added[i], ref.rows_added[i]) << "line " << i << " (" << where << ")";
    expect_same_bits(grid_cells(grid, grid.intensity.get()), ref.intensity, "intensity", where);
    if (colors) {
        expect_same_bits(grid_cells(grid, grid.red.get()), ref.red, "red", where);
        expect_same_bits(grid_cells(grid, grid.green.get()), ref.green, "green", where);
        expect_same_bits(grid_cells(grid, grid.blue.get()), ref.blue, "blue", where);

        std::vector<CellValues> cells;
        for (size_t k = 0; k < ref.intensity.size(); ++k)
            cells.push_back({ref.intensity[k], ref.red[k], ref.green[k], ref.blue[k]});
        const CharGrid expected = make_grid(w, h, cells);
        // The grid as the colour output reads it, its lines of cell runs
        // one value a run.
        CharGrid kept;
        run_grid(kept, image, w, h, colors, true);
        const ColourOutput outputs[] = {{"ANSI", 0, 0, 0, COLORS_8},
                                        {"XHTML", 1, 0, 0, COLORS_8},
                                        {"XHTML with fill, flipped", 1, 1, 1, COLORS_8},
                                        {"256 colours, flipped", 0, 0, 1, COLORS_256},
                                        {"24-bit with fill", 0, 1, 0, COLORS_24BIT}};
        for (const auto& o : outputs) {
            const std::string text = render(expected, o);
            EXPECT_EQ(render(grid, o), text) << o.name << " (" << where << ")";
            EXPECT_EQ(render(kept, o), text) << o.name << ", runs kept (" << where << ")";
        }
        grid_destroy(&kept);
    }
    grid_destroy(&grid);
    for (int orientation = 2; orientation <= 8; ++orientation) {
        const std::string turned = where + ", stored in orientation " + std::to_string(orientation);
        run_turned(grid, image, w, h, colors, orientation);
        for (int i = 0; i < h; ++i)
            ASSERT_EQ(grid.rows_added[i], ref.rows_added[i]) << "line " << i << " (" << turned << ")";
        expect_same_bits(grid_cells(grid, grid.intensity.get()), ref.intensity, "intensity", turned);
        if (colors) {
            expect_same_bits(grid_cells(grid, grid.red.get()), ref.red, "red", turned);
            expect_same_bits(grid_cells(grid, grid.green.get()), ref.green, "green", turned);
            expect_same_bits(grid_cells(grid, grid.blue.get()), ref.blue, "blue", turned);
        }
        grid_destroy(&grid);
    }
}

Image stored_image(std::vector<unsigned char>& pixels, int width, int height, int samples)
{
    return {width, height, samples,
            [&pixels, width, samples](int r) { return pixels.data() + static_cast<size_t>(r) * width * samples; }};
}

struct Weights {
    float red, green, blue;
};

struct ShortcutSet {
    const char* name;
    GridShortcuts shortcuts;
};

GridShortcuts only(std::initializer_list<bool GridShortcuts::*> allowed)
{
    GridShortcuts none{false, false, false, false, false, false, false, false, false, false, false, false, false, false,
                       false};
    for (bool GridShortcuts::*shortcut : allowed)
        none.*shortcut = true;
    return none;
}

using S = GridShortcuts;
const ShortcutSet shortcut_sets[] = {
    {"None", only({})},
    {"FixedSums", only({&S::fixed_sums})},
    // Without fixed sums only the colour levels can be certified.
    {"CertifiedUpdate", only({&S::certified_update})},
    {"CertifiedUpdateOnFixedSums", only({&S::fixed_sums, &S::certified_update})},
    {"LinearBrightness", only({&S::fixed_sums, &S::certified_update, &S::linear_brightness})},
    // The packed levels are read only where the levels are certified.
    {"PackedLevels", only({&S::fixed_sums, &S::certified_update, &S::packed_levels})},
    {"VectorLanes", only({&S::fixed_sums, &S::certified_update, &S::linear_brightness, &S::vector_lanes})},
    {"FusedLines", only({&S::fixed_sums, &S::certified_update, &S::linear_brightness, &S::fused_lines})},
    {"FusedLinesVectorLanes",
     only({&S::fixed_sums, &S::certified_update, &S::linear_brightness, &S::fused_lines, &S::vector_lanes})},
    {"RepeatedCells", only({&S::repeated_cells})},
    {"SharedLines", only({&S::shared_lines})},
    {"WalkedSums", only({&S::fixed_sums, &S::walked_sums})},
    {"WalkedPackedSums", only({&S::fixed_sums, &S::certified_update, &S::packed_levels, &S::walked_sums})},
    {"WalkedLines", only({&S::fixed_sums, &S::certified_update, &S::packed_levels, &S::walked_sums, &S::walked_lines})},
    {"WalkedLinesVectorLanes", only({&S::fixed_sums, &S::certified_update, &S::packed_levels, &S::walked_sums,
                                     &S::walked_lines, &S::vector_lanes})},
    {"DoubleAverage", only({&S::double_average})},
    {"DoubleAverageVectorLanes", only({&S::double_average, &S::vector_lanes})},
    {"CellRuns", only({&S::cell_runs})},
    {"CertifiedCellRuns", only({&S::fixed_sums, &S::certified_update, &S::cell_runs, &S::double_average})},
    {"CellRunLines", only({&S::cell_runs, &S::run_lines})},
    {"CertifiedCellRunLines",
     only({&S::fixed_sums, &S::certified_update, &S::cell_runs, &S::double_average, &S::run_lines})},
    {"BandSums", only({&S::band_sums})},
    {"CertifiedBandSums", only({&S::fixed_sums, &S::certified_update, &S::band_sums})},
    {"CellSums", only({&S::fixed_sums, &S::cell_sums})},
    {"CertifiedCellSums", only({&S::fixed_sums, &S::certified_update, &S::cell_sums})},
    {"All", GridShortcuts{}},
};

void PrintTo(const ShortcutSet& set, std::ostream* out)
{
    *out << set.name;
}

class GridExactSums : public ::testing::TestWithParam<ShortcutSet> {
protected:
    void SetUp() override
    {
        settings = Settings{};
        fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);
        grid_shortcuts = GetParam().shortcuts;
    }
    void TearDown() override { grid_shortcuts = GridShortcuts{}; }
};

INSTANTIATE_TEST_SUITE_P(Shortcuts, GridExactSums, ::testing::ValuesIn(shortcut_sets),
                         [](const ::testing::TestParamInfo<ShortcutSet>& info) { return std::string(info.param.name); });

TEST_P(GridExactSums, RandomImagesMatchTheRules)
{
    const Weights weights[] = {
        {0.2989f, 0.5866f, 0.1145f},  // defaults
        {1.0f, 0.0f, 0.0f},
        {0.25f, 0.5f, 0.25f},
        {1e30f, -1e30f, 1.0f},        // out of the provable range
        {1e-30f, 0.5f, 0.5f},         // tiny units: falls back too
        {-0.5f, 1.25f, 0.25f},        // negative weight, still provable
        {0.333333f, 0.333333f, 0.333334f},
    };
    std::mt19937 random(20261222);
    for (const Weights& wt : weights) {
        fill_lookup_tables(wt.red, wt.green, wt.blue);
        for (int round = 0; round < 16; ++round) {
            const int s = round % 4 == 0 ? 1 : (round % 4 == 1 ? 4 : 3);
            int src_w = 1 + static_cast<int>(random() % 300);
            int src_h = 1 + static_cast<int>(random() % 120);
            int w = 1 + static_cast<int>(random() % 90);
            int h = 1 + static_cast<int>(random() % 70);
            // Enlargements, down to cells of one pixel and repeated lines.
            if (round % 4 == 3) {
                src_w = 1 + static_cast<int>(random() % 12);
                src_h = 1 + static_cast<int>(random() % 9);
            }
            const bool colors = round % 8 != 2;
            std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * src_h * s);
            // Mostly noise, sometimes flat areas that make sums meet at ties.
            const bool flat = round % 5 == 4;
            for (auto& v : pixels)
                v = flat ? static_cast<unsigned char>(random() % 3 * 127) : static_cast<unsigned char>(random());

            const std::string where = "weights " + std::to_string(wt.red) + "/" + std::to_string(wt.green) + "/" +
                                      std::to_string(wt.blue) + ", " + std::to_string(src_w) + "x" +
                                      std::to_string(src_h) + "x" + std::to_string(s) + " to " +
                                      std::to_string(w) + "x" + std::to_string(h);
            check(stored_image(pixels, src_w, src_h, s), w, h, colors, where);
        }
    }
}

// Photo-like sizes: many pixels per cell, colours on.
TEST_P(GridExactSums, LargeCellsMatchTheRules)
{
    std::mt19937 random(7);
    const int src_w = 1500, src_h = 400, s = 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * src_h * s);
    // Smooth with noise, as photos are, so means spread over many values.
    for (int y = 0; y < src_h; ++y)
        for (int x = 0; x < src_w * s; ++x)
            pixels[static_cast<size_t>(y) * src_w * s + x] =
                static_cast<unsigned char>((x / 7 + y / 3) % 200 + random() % 56);
    for (const auto& [w, h] : {std::pair{80, 24}, {200, 60}, {3, 400}, {1, 1}})
        check(stored_image(pixels, src_w, src_h, s), w, h, true, std::to_string(w) + "x" + std::to_string(h));
}

// The sample sums go through rows in 16-pixel blocks, masking the last
// block of a cell and adding a lone shared last pixel on its own: cells of
// every width from 10 pixels (one block or less, a whole number of blocks,
// one pixel past it) starting at every place within a block, in rows as
// narrow as one block and rows whose width is no multiple of 16.
TEST_P(GridExactSums, SampleSumsCoverEveryBlockOffset)
{
    std::mt19937 random(16);
    for (int src_w = 10; src_w <= 120; ++src_w) {
        std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * 8 * 3);
        for (auto& v : pixels)
            v = static_cast<unsigned char>(random());
        for (int w = 1; (src_w - 1) / w + 1 >= 10; ++w)
            check(stored_image(pixels, src_w, 8, 3), w, 2, true, std::to_string(src_w) + " pixels in " + std::to_string(w));
    }
}

// Cells past the widths the shortcuts are made for: more samples than a
// packed level lane holds, and more pixels than a JPEG row has.
TEST_P(GridExactSums, VeryWideCellsMatchTheRules)
{
    std::mt19937 random(11);
    for (const int src_w : {9000, 70000}) {
        std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * 3 * 3);
        for (auto& v : pixels)
            v = static_cast<unsigned char>(random());
        for (const int w : {1, 2, 7})
            check(stored_image(pixels, src_w, 3, 3), w, 2, true, std::to_string(src_w) + " pixels in " + std::to_string(w));
    }
}

// A tiny weight makes the fixed-point unit tiny: a red weight of 1e-6
// gives table values down to 2^-51, so a white pixel counts about 2^51
// units and a cell of 4096 white pixels or more would pass 2^63. Such
// cells must take the rule's sums, not wrap around.
TEST_P(GridExactSums, FixedSumsThatWouldOverflowFallBack)
{
    fill_lookup_tables(1e-6f, 0.5f, 0.499999f);
    for (const int src_w : {2000, 4200, 6000, 8100}) {
        std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * 2 * 3, 255);
        check(stored_image(pixels, src_w, 2, 3), 1, 1, true, "white cell of " + std::to_string(src_w) + " pixels");
    }
}

// The same tiny unit on cells narrow enough for exact sums: a bright
// cell's brightness sum passes 2^52 units, which the walked lines must
// convert as the wide sum it is, not as a small lane.
TEST_P(GridExactSums, BrightnessSumsPastTwoToThe52MatchTheRules)
{
    fill_lookup_tables(1e-6f, 0.5f, 0.499999f);
    std::mt19937 random(52);
    std::vector<unsigned char> pixels(static_cast<size_t>(801) * 3 * 3);
    for (auto& v : pixels)
        v = static_cast<unsigned char>(128 + random() % 128);
    check(stored_image(pixels, 801, 3, 3), 8, 2, true, "8 bright cells of 101 pixels");
}

// A packed level lane holds the samples of most_packed_samples pixels at
// 255 and no more: white cells of that width and one pixel wider, alone
// and two in a line (the SSE2 lanes take cells in pairs).
TEST_P(GridExactSums, PackedLanesHoldTheirWidestCells)
{
    for (const int cells : {1, 2}) {
        for (const int pixels_per_cell : {static_cast<int>(most_packed_samples), static_cast<int>(most_packed_samples) + 1}) {
            const int src_w = cells * (pixels_per_cell - 1) + 1;
            std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * 2 * 3, 255);
            check(stored_image(pixels, src_w, 2, 3), cells, 1, true,
                  std::to_string(cells) + " white cells of " + std::to_string(pixels_per_cell) + " pixels");
        }
    }
}

// On lines that already have rows, wide cells take their brightness from
// the sample sums and a bound on what the tables' rounding can add. Samples
// whose table values lie furthest off the line the grid takes for them, all
// off to the same side, push the sums as far as the bound allows, so a
// bound any smaller lets cells round the wrong way.
TEST_P(GridExactSums, SampleSumBrightnessHoldsAtItsBound)
{
    const Weights weights[] = {
        {0.2989f, 0.5866f, 0.1145f},  // defaults
        {0.25f, 0.5f, 0.25f},
        {0.9f, 0.05f, 0.05f},
        {0.333333f, 0.333333f, 0.333334f},
        {1.0f, 0.0f, 0.0f},
        {-0.5f, 1.25f, 0.25f},        // negative: never from sample sums
        {1e30f, -1e30f, 1.0f},
    };
    std::mt19937 random(5);
    for (const Weights& wt : weights) {
        fill_lookup_tables(wt.red, wt.green, wt.blue);
        const float* tables[3] = {red_lut, green_lut, blue_lut};
        // The line of each table; for tables with no line of their own, the
        // one through 0 and the value of 255.
        const LinearBrightness linear = plan_linear_brightness();
        for (const int side : {1, -1}) {
            // Per channel the sample values whose residual, on this side,
            // is the largest share of the value.
            std::vector<unsigned char> worst[3];
            for (int c = 0; c < 3; ++c) {
                const long double slope = linear.usable ? linear.slope[c] : tables[c][255] / 255.0L;
                std::vector<std::pair<long double, int>> off;
                for (int v = 1; v < 256; ++v) {
                    const long double residual = tables[c][v] - slope * v;
                    off.emplace_back(-side * residual / v, v);
                }
                std::sort(off.begin(), off.end());
                for (int k = 0; k < 4; ++k)
                    worst[c].push_back(static_cast<unsigned char>(off[k].second));
            }
            for (int round = 0; round < 6; ++round) {
                const int src_w = 100 + static_cast<int>(random() % 400);
                const int src_h = 20 + static_cast<int>(random() % 60);
                const int w = 1 + static_cast<int>(random() % (src_w / 6));
                const int h = 1 + static_cast<int>(random() % 6);
                std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * src_h * 3);
                for (size_t k = 0; k < pixels.size(); ++k)
                    pixels[k] = worst[k % 3][random() % 4];
                const std::string where = "weights " + std::to_string(wt.red) + "/" + std::to_string(wt.green) + "/" +
                                          std::to_string(wt.blue) + ", side " + std::to_string(side) + ", " +
                                          std::to_string(src_w) + "x" + std::to_string(src_h) + " to " +
                                          std::to_string(w) + "x" + std::to_string(h);
                check(stored_image(pixels, src_w, src_h, 3), w, h, round % 2 == 0, where);
            }
        }
    }
}

// A cell value whose extended-precision result lies within `tolerance`
// (relative) of a point half-way between two floats.
bool near_float_tie(long double x, long double tolerance)
{
    const float f = static_cast<float>(x);
    const long double below = (static_cast<long double>(f) + std::nextafter(f, -INFINITY)) / 2;
    const long double above = (static_cast<long double>(f) + std::nextafter(f, INFINITY)) / 2;
    return std::fabs(x - below) <= tolerance * x || std::fabs(x - above) <= tolerance * x;
}

// A mean such as 510 / (255 * 8) = 0.25 is exact, but the rules reach it
// through sums that round, so it comes out a hair above or below. Added to
// a small stored sum whose last bit makes the exact total half-way between
// two floats, the hair survives the extended addition and decides the
// rounding, against the tie's rounding to even about half of the time. In
// each colour channel, as a line's second row and as its third (where wide
// cells take their levels from the sample sums alone).
TEST_P(GridExactSums, DyadicMeansOnTiesFollowTheExtendedSums)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    for (const int channel : {0, 1, 2}) {
        const auto mean = [channel](const unsigned char* row, int n) {
            long double sum = 0;
            for (int px = 0; px < n; ++px)
                sum += row[px * 3 + channel] / 255.0L;
            return sum / n;
        };
        for (const int rows : {2, 3}) {
            std::mt19937 random(99);
            int found = 0;
            for (int trial = 0; trial < 1000000 && found < 24; ++trial) {
                const int n = 4 << (trial % 4);
                const int width = 2 * n - 1;
                std::vector<unsigned char> pixels(static_cast<size_t>(width) * rows * 3);
                for (auto& v : pixels)
                    v = static_cast<unsigned char>(random());
                // Dark rows first keep the stored sum in a low binade.
                float stored = 0;
                for (int r = 0; r + 1 < rows; ++r) {
                    unsigned char* row = pixels.data() + static_cast<size_t>(width) * 3 * r;
                    for (int px = 0; px < n; ++px)
                        row[px * 3 + channel] = static_cast<unsigned char>(random() % 51);
                    stored = static_cast<float>(stored + mean(row, n));
                }
                // The last row's first cell: samples adding up to 255 n / 4.
                unsigned char* last = pixels.data() + static_cast<size_t>(width) * 3 * (rows - 1);
                int missing = 255 * n / 4;
                for (int px = 0; px < n; ++px) {
                    const int most = std::min(255, missing);
                    const int least = std::max(0, missing - 255 * (n - 1 - px));
                    const int v =
                        px == n - 1 ? missing : least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
                    last[px * 3 + channel] = static_cast<unsigned char>(v);
                    missing -= v;
                }
                const long double x = stored + mean(last, n);
                if (!near_float_tie(x, 0x1p-60L) || x == stored + 0.25L)
                    continue;
                ++found;
                check(stored_image(pixels, width, rows, 3), 2, 1, true,
                      "dyadic mean " + std::to_string(found) + " in channel " + std::to_string(channel) + " on row " +
                          std::to_string(rows));
            }
            EXPECT_EQ(found, 24) << "channel " << channel << ", " << rows << " rows";
        }
    }
}

}  // namespace

// A certified cell rounds its mean to double and then to float. Where the
// exact value lies above or below a point half-way between two floats by
// less than half a double step, the double lands on that point and rounds
// to even, the rule's value rounds away from it: the cell must take the
// rule's sum there. Tables of widely spread values make such a pixel; its
// brightness needs more than 53 bits yet its fixed-point sums stay exact
// and certified (units of 2^-31, sums below 2^57). On a line's first row
// (above and below a half-way point) and on its second (a sum of 2^24 and
// a mean just over half its float step), in every path and orientation.
TEST_P(GridExactSums, DoubleRoundingOntoTiesFollowsTheRule)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    for (float* table : {red_lut, green_lut, blue_lut, gray_lut})
        std::fill(table, table + 256, 0.0f);
    red_lut[200] = 0x1p24f;
    red_lut[201] = 0x1p24f + 2;
    green_lut[100] = 1 - 0x1p-7f;
    blue_lut[50] = 0x1p-7f + 0x1p-30f;
    blue_lut[51] = 0x1p-7f - 0x1p-30f;
    // 2^24 + 1 + 2^-30, 2^24 + 3 - 2^-30; 2^24; 1 + 2^-30.
    const unsigned char above[3] = {200, 100, 50}, below[3] = {201, 100, 51}, big[3] = {200, 0, 0},
                        small[3] = {0, 100, 50};
    // One pixel a cell, and (walked in pairs of cells) rows of one pixel
    // three times, cells of two.
    const struct {
        int width, height;
        std::vector<const unsigned char*> pixels;
    } images[] = {{2, 2, {above, big, below, small}}, {3, 2, {above, above, above, below, below, below}}};
    for (const auto& image : images) {
        std::vector<unsigned char> pixels;
        for (const unsigned char* p : image.pixels)
            pixels.insert(pixels.end(), p, p + 3);
        for (const bool colors : {false, true})
            for (const auto& [w, h] : {std::pair{2, 2}, {2, 1}, {1, 2}, {1, 1}, {4, 3}})
                check(stored_image(pixels, image.width, image.height, 3), w, h, colors,
                      "double rounding onto ties, " + std::to_string(image.width) + "x" +
                          std::to_string(image.height) + " to " + std::to_string(w) + "x" + std::to_string(h) +
                          (colors ? " with colours" : ""));
    }
}

// The same rounding onto a half-way point where a wide cell's brightness
// comes from its sample sums: tables on exact lines (red v 2^17, green
// v 2^-7) and one off its line by a float's rounding (blue v (2^-7 +
// 2^-30)), so that pixel (128, 127, 1) is 2^24 + 1 + 2^-30 again. A line
// whose first two rows are black takes a third row of sixteen such pixels
// from the sample sums, which cannot decide it; the exact sum of 16 pixels
// (over 2^58 units) rounds to double onto the half-way point.
TEST_P(GridExactSums, SampleSumBrightnessOnTiesFollowsTheRule)
{
    if (!long_double_is_extended())
        GTEST_SKIP() << "long double has no 64-bit significand here (valgrind)";
    for (int v = 0; v < 256; ++v) {
        red_lut[v] = static_cast<float>(v * 0x1p17);
        green_lut[v] = static_cast<float>(v * 0x1p-7);
        blue_lut[v] = static_cast<float>(v * (0x1p-7 + 0x1p-30));
    }
    ASSERT_TRUE(plan_linear_brightness().usable);
    const int src_w = 16;
    std::vector<unsigned char> pixels(static_cast<size_t>(src_w) * 3 * 3, 0);
    for (int x = 0; x < src_w; ++x) {
        unsigned char* p = pixels.data() + static_cast<size_t>(2 * src_w + x) * 3;
        p[0] = 128;
        p[1] = 127;
        p[2] = 1;
    }
    for (const bool colors : {false, true})
        check(stored_image(pixels, src_w, 3, 3), 1, 1, colors,
              std::string("sixteen pixels on a half-way point") + (colors ? " with colours" : ""));
}
