// The cell grid by its rules written out plainly: every source row reduced
// per line it goes into, every term added one after another in extended
// precision, brightness through the tables, colour levels v / 255. The
// reference that the grid's shortcuts and the renderings are checked
// against.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "config/settings.h"

struct PlainGrid {
    int columns = 0, rows = 0;
    std::vector<float> intensity, red, green, blue;
    std::vector<int> rows_added;
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * columns + x; }
};

// The mean of one cell of one row.
struct PlainCellMeans {
    long double intensity = 0, red = 0, green = 0, blue = 0;
};

inline PlainCellMeans plain_cell(const unsigned char* row, int s, int first, int last)
{
    long double sum = 0, red = 0, green = 0, blue = 0;
    int n = 0;
    for (int px = first; px <= last; ++px, ++n) {
        const unsigned char* p = row + static_cast<std::size_t>(px) * s;
        if (s == 3) {
            sum += static_cast<long double>(red_lut[p[0]]) + green_lut[p[1]] + blue_lut[p[2]];
            red += p[0] / 255.0L;
            green += p[1] / 255.0L;
            blue += p[2] / 255.0L;
        } else {
            sum += gray_lut[p[0]];
        }
    }
    if (n == 1)
        return {sum, red, green, blue};
    return {sum / n, red / n, green / n, blue / n};
}

// The w x h grid of a picture of width x height pixels with `samples`
// samples each, row r given by row_of; the lookup tables must be filled.
// Without colours the colour cells stay 0.
inline PlainGrid plain_grid(int width, int height, int samples,
                            const std::function<const unsigned char*(int r)>& row_of, int w, int h, bool colors = true)
{
    PlainGrid g;
    g.columns = w;
    g.rows = h;
    g.intensity.assign(static_cast<std::size_t>(w) * h, 0.0f);
    g.red = g.green = g.blue = g.intensity;
    g.rows_added.assign(h, 0);

    const long double q = static_cast<long double>(width - 1) / w;
    std::vector<int> x(w + 1);
    for (int j = 0; j <= w; ++j)
        x[j] = static_cast<int>(q * j + 0.5L);
    const float row_scale = height > 1 ? static_cast<float>(static_cast<long double>(h - 1) / (height - 1)) : 0.0f;

    int cursor = 0;
    for (int r = 0; r < height; ++r) {
        int target = static_cast<int>(r * static_cast<double>(row_scale) + 0.5);
        if (r == height - 1)
            target = h - 1;
        const unsigned char* row = row_of(r);
        for (int i = cursor; i <= target; ++i) {
            for (int j = 0; j < w; ++j) {
                const PlainCellMeans m = plain_cell(row, samples, x[j], x[j + 1]);
                const std::size_t k = g.at(j, i);
                g.intensity[k] = static_cast<float>(g.intensity[k] + m.intensity);
                if (colors && samples == 3) {
                    g.red[k] = static_cast<float>(g.red[k] + m.red);
                    g.green[k] = static_cast<float>(g.green[k] + m.green);
                    g.blue[k] = static_cast<float>(g.blue[k] + m.blue);
                }
            }
            g.rows_added[i] += 1;
        }
        cursor = target;
    }
    for (int i = 0; i < h; ++i) {
        if (g.rows_added[i] <= 1)
            continue;
        for (int j = 0; j < w; ++j)
            for (std::vector<float>* a : {&g.intensity, &g.red, &g.green, &g.blue})
                (*a)[g.at(j, i)] = static_cast<float>(static_cast<long double>((*a)[g.at(j, i)]) / g.rows_added[i]);
    }
    return g;
}
