// The grid forms its sums in fixed point when that provably equals the
// extended-precision sums. This compares it, bit for bit, with the plain
// rules written out directly, on random images, sizes and weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/char_grid.h"
#include "support/fake_decoder.h"

namespace {

struct Reference {
    std::vector<float> intensity, red, green, blue;
    std::vector<int> rows_added;
};

// One source row after another, each reduced per line it goes into, every
// sum one term at a time in long double.
Reference reference_grid(const std::vector<unsigned char>& image, int src_w, int src_h, int s, int w, int h,
                         bool colors)
{
    Reference g;
    g.intensity.assign(static_cast<size_t>(w) * h, 0.0f);
    g.red = g.green = g.blue = g.intensity;
    g.rows_added.assign(h, 0);

    const long double q = static_cast<long double>(src_w - 1) / w;
    std::vector<int> x(w + 1);
    for (int j = 0; j <= w; ++j)
        x[j] = static_cast<int>(q * j + 0.5L);
    const float row_scale = src_h > 1 ? static_cast<float>(static_cast<long double>(h - 1) / (src_h - 1)) : 0.0f;

    int cursor = 0;
    for (int r = 0; r < src_h; ++r) {
        int target = static_cast<int>(r * static_cast<double>(row_scale) + 0.5);
        if (r == src_h - 1)
            target = h - 1;
        const unsigned char* row = image.data() + static_cast<size_t>(r) * src_w * s;
        for (int i = cursor; i <= target; ++i) {
            for (int j = 0; j < w; ++j) {
                long double sum = 0, cr = 0, cg = 0, cb = 0;
                int n = 0;
                for (int px = x[j]; px <= x[j + 1]; ++px, ++n) {
                    const unsigned char* p = row + static_cast<size_t>(px) * s;
                    if (s == 3) {
                        sum += static_cast<long double>(red_lut[p[0]]) + green_lut[p[1]] + blue_lut[p[2]];
                        cr += static_cast<float>(p[0] / 255.0);
                        cg += static_cast<float>(p[1] / 255.0);
                        cb += static_cast<float>(p[2] / 255.0);
                    } else {
                        sum += gray_lut[p[0]];
                    }
                }
                const size_t k = static_cast<size_t>(i) * w + j;
                g.intensity[k] = static_cast<float>(g.intensity[k] + sum / n);
                if (colors) {
                    g.red[k] = static_cast<float>(g.red[k] + cr / n);
                    g.green[k] = static_cast<float>(g.green[k] + cg / n);
                    g.blue[k] = static_cast<float>(g.blue[k] + cb / n);
                }
            }
            g.rows_added[i] += 1;
        }
        cursor = target;
    }
    for (int i = 0; i < h; ++i) {
        if (g.rows_added[i] <= 1)
            continue;
        for (int j = 0; j < w; ++j) {
            const size_t k = static_cast<size_t>(i) * w + j;
            g.intensity[k] = static_cast<float>(static_cast<long double>(g.intensity[k]) / g.rows_added[i]);
            if (colors) {
                g.red[k] = static_cast<float>(static_cast<long double>(g.red[k]) / g.rows_added[i]);
                g.green[k] = static_cast<float>(static_cast<long double>(g.green[k]) / g.rows_added[i]);
                g.blue[k] = static_cast<float>(static_cast<long double>(g.blue[k]) / g.rows_added[i]);
            }
        }
    }
    return g;
}

// Lines the grid stores once are compared through the line they share.
void expect_same_bits(const CharGrid& grid, const float* actual, const std::vector<float>& expected,
                      const char* what, const std::string& where)
{
    for (size_t k = 0; k < expected.size(); ++k) {
        const int line = static_cast<int>(k / static_cast<size_t>(grid.columns));
        const int64_t at = grid_line_start(&grid, line) + static_cast<int64_t>(k % static_cast<size_t>(grid.columns));
        if (std::memcmp(&actual[at], &expected[k], sizeof(float)) != 0) {
            ADD_FAILURE() << what << " differs at cell " << k << " (" << where << "): " << actual[at] << " vs "
                          << expected[k];
            return;
        }
    }
}

struct Weights {
    float red, green, blue;
};

}  // namespace

TEST(GridExactSums, FastSumsMatchTheExtendedPrecisionRules)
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
        for (int round = 0; round < 12; ++round) {
            const int s = round % 3 == 0 ? 1 : (round % 3 == 1 ? 3 : 4);
            const int src_w = 1 + static_cast<int>(random() % 300);
            const int src_h = 1 + static_cast<int>(random() % 120);
            const int w = 1 + static_cast<int>(random() % 90);
            const int h = 1 + static_cast<int>(random() % 70);
            const bool colors = round % 2 == 0;
            std::vector<unsigned char> image(static_cast<size_t>(src_w) * src_h * s);
            // Mostly noise, sometimes flat areas that make sums meet at ties.
            const bool flat = round % 4 == 3;
            for (auto& v : image)
                v = flat ? static_cast<unsigned char>(random() % 3 * 127) : static_cast<unsigned char>(random());

            settings = Settings{};
            settings.width = w;
            settings.height = h;
            settings.use_colors = colors;
            jpeg_decompress_struct cinfo = fake_decoder(src_w, src_h, s);

            CharGrid grid;
            grid_create(&grid);
            grid_reset(&grid);
            grid_map_columns(&grid, &cinfo);
            for (int r = 0; r < src_h; ++r) {
                cinfo.output_scanline = static_cast<JDIMENSION>(r + 1);
                grid_accumulate_row(&cinfo, image.data() + static_cast<size_t>(r) * src_w * s, &grid);
            }
            grid_average(&grid);

            const Reference ref = reference_grid(image, src_w, src_h, s, w, h, colors && s == 3);
            const std::string where = "weights " + std::to_string(wt.red) + "/" + std::to_string(wt.green) + "/" +
                                      std::to_string(wt.blue) + ", " + std::to_string(src_w) + "x" +
                                      std::to_string(src_h) + "x" + std::to_string(s) + " to " +
                                      std::to_string(w) + "x" + std::to_string(h);
            expect_same_bits(grid, grid.intensity.get(), ref.intensity, "intensity", where);
            if (colors) {
                expect_same_bits(grid, grid.red.get(), ref.red, "red", where);
                expect_same_bits(grid, grid.green.get(), ref.green, "green", where);
                expect_same_bits(grid, grid.blue.get(), ref.blue, "blue", where);
            }
            for (int i = 0; i < h; ++i)
                ASSERT_EQ(grid.rows_added[i], ref.rows_added[i]) << "line " << i << " (" << where << ")";
            grid_destroy(&grid);
        }
    }
}
