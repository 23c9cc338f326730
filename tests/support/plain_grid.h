// The cell grid by its rules written out plainly: every source row reduced
// per line it goes into, every term added in extended precision. The
// reference that shortcut-free renderings are checked against.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "config/settings.h"

struct PlainGrid {
    int columns = 0, rows = 0;
    std::vector<float> intensity, red, green, blue;
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * columns + x; }
};

// Row r of a picture of width x height pixels with `samples` samples each;
// the lookup tables must be filled.
inline PlainGrid plain_grid(int width, int height, int samples,
                            const std::function<const unsigned char*(int r)>& row_of, int w, int h)
{
    PlainGrid g{w, h, {}, {}, {}, {}};
    g.intensity.assign(static_cast<std::size_t>(w) * h, 0.0f);
    g.red = g.green = g.blue = g.intensity;
    std::vector<int> rows_added(h, 0);
    const long double q = static_cast<long double>(width - 1) / w;
    std::vector<int> x(w + 1);
    for (int j = 0; j <= w; ++j)
        x[j] = static_cast<int>(q * j + 0.5L);
    const float row_scale = height > 1 ? static_cast<float>(static_cast<long double>(h - 1) / (height - 1)) : 0.0f;
    int cursor = 0;
    for (int r = 0; r < height; ++r) {
        const int target = static_cast<int>(r * static_cast<double>(row_scale) + 0.5);
        const unsigned char* row = row_of(r);
        for (int i = cursor; i <= target; ++i) {
            for (int j = 0; j < w; ++j) {
                long double sum = 0, red = 0, green = 0, blue = 0;
                int n = 0;
                for (int px = x[j]; px <= x[j + 1]; ++px, ++n) {
                    const unsigned char* p = row + static_cast<std::size_t>(px) * samples;
                    if (samples == 3) {
                        sum += static_cast<long double>(red_lut[p[0]]) + green_lut[p[1]] + blue_lut[p[2]];
                        red += p[0] / 255.0L;
                        green += p[1] / 255.0L;
                        blue += p[2] / 255.0L;
                    } else {
                        sum += gray_lut[p[0]];
                    }
                }
                if (n > 1) {
                    sum /= n;
                    red /= n;
                    green /= n;
                    blue /= n;
                }
                const std::size_t k = g.at(j, i);
                g.intensity[k] = static_cast<float>(g.intensity[k] + sum);
                g.red[k] = static_cast<float>(g.red[k] + red);
                g.green[k] = static_cast<float>(g.green[k] + green);
                g.blue[k] = static_cast<float>(g.blue[k] + blue);
            }
            rows_added[i] += 1;
        }
        cursor = target;
    }
    for (int i = 0; i < h; ++i) {
        if (rows_added[i] <= 1)
            continue;
        for (int j = 0; j < w; ++j)
            for (std::vector<float>* a : {&g.intensity, &g.red, &g.green, &g.blue})
                (*a)[g.at(j, i)] = static_cast<float>(static_cast<long double>((*a)[g.at(j, i)]) / rows_added[i]);
    }
    return g;
}
