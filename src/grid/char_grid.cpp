#include "grid/char_grid.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "config/messages.h"
#include "config/settings.h"

namespace {

// The colour level of a sample, v / 255 in extended precision: the term
// the channel sums add one after another.
struct LevelTable {
    long double level[256];
    constexpr LevelTable() : level{}
    {
        for (int v = 0; v < 256; ++v)
            level[v] = v / 255.0L;
    }
};
constexpr LevelTable levels;

[[noreturn]] void out_of_memory(CharGrid* grid)
{
    std::fputs(msg::grid_memory, stderr);
    grid_destroy(grid);
    std::exit(1);
}

template <typename T>
std::unique_ptr<T[]> allocate(int64_t count)
{
    if (count < 0 || static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    // new[] of zero elements still yields a distinct pointer, so an empty
    // grid is not mistaken for a failed allocation.
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

int64_t cell_count(const CharGrid* grid)
{
    return static_cast<int64_t>(grid->columns) * grid->rows;
}

// Decides, once per image, whether the brightness sums may be formed in
// fixed point, and fills the integer tables if so. They may when every table
// value is a multiple of 2^lsb_exponent and no partial sum of a cell can
// reach 2^62 of those units: then no sum formed in extended precision
// (64-bit significand) ever rounds, and exact sums do not depend on the
// order of their terms, so integer adds in any order give the identical
// result.
FixedSums plan_fixed_sums(int32_t samples, int64_t max_cell_pixels)
{
    FixedSums fixed;
    const float* tables[3] = {red_lut, green_lut, blue_lut};
    const int count = samples == 3 ? 3 : 1;
    if (samples != 3)
        tables[0] = gray_lut;

    int lsb = std::numeric_limits<int>::max();
    long double pixel_bound = 0;
    for (int t = 0; t < count; ++t) {
        long double largest = 0;
        for (int v = 0; v < 256; ++v) {
            const float f = tables[t][v];
            if (!std::isfinite(f))
                return fixed;
            if (f == 0)
                continue;
            int exponent = 0;
            std::frexp(f, &exponent);
            // f is a 24-bit integer times 2^(exponent - 24).
            lsb = std::min(lsb, exponent - 24);
            largest = std::max(largest, static_cast<long double>(std::fabs(f)));
        }
        pixel_bound += largest;
    }
    if (lsb == std::numeric_limits<int>::max())
        lsb = 0;

    fixed.exact = std::ldexp(pixel_bound * max_cell_pixels, -lsb) < 0x1p62L;
    fixed.lsb_exponent = lsb;
    if (!fixed.exact)
        return fixed;
    // Only the tables this image reads were bounded above; an unused one
    // (a huge red weight on a gray image) need not fit in 64 bits.
    const auto to_fixed = [lsb](float f) { return static_cast<int64_t>(std::ldexp(static_cast<long double>(f), -lsb)); };
    for (int v = 0; v < 256; ++v) {
        if (samples == 3) {
            fixed.red[v] = to_fixed(red_lut[v]);
            fixed.green[v] = to_fixed(green_lut[v]);
            fixed.blue[v] = to_fixed(blue_lut[v]);
        } else {
            fixed.gray[v] = to_fixed(gray_lut[v]);
        }
    }
    return fixed;
}

// Dividing by 1 is exact, so it can be left out.
long double mean(long double sum, int32_t n)
{
    return n == 1 ? sum : sum / n;
}

// Enlarging maps many cells to the same single pixel; such a cell has the
// means of the one before it.
bool same_pixels_as_previous(const int32_t* offsets, int32_t j)
{
    return j > 0 && offsets[j - 1] == offsets[j] && offsets[j] == offsets[j + 1];
}

void copy_previous_means(RowMeans& means, int32_t j, bool colors)
{
    means.intensity[j] = means.intensity[j - 1];
    if (colors) {
        means.red[j] = means.red[j - 1];
        means.green[j] = means.green[j - 1];
        means.blue[j] = means.blue[j - 1];
    }
}

// Fixed-point reduction of one row into `means`; identical to the
// extended-precision sums whenever plan_fixed_sums found them exact.
template <bool Colors>
void reduce_rgb_row_fixed(const FixedSums& fixed, RowMeans& means, const JSAMPLE* row, const int32_t* offsets,
                          int32_t w)
{
    const long double unit = std::ldexp(1.0L, fixed.lsb_exponent);
    for (int32_t j = 0; j < w; ++j) {
        if (same_pixels_as_previous(offsets, j)) {
            copy_previous_means(means, j, Colors);
            continue;
        }
        const JSAMPLE* p = row + offsets[j];
        const JSAMPLE* last = row + offsets[j + 1];
        const int32_t n = static_cast<int32_t>(last - p) / 3 + 1;
        int64_t sum = 0;
        long double red = 0, green = 0, blue = 0;
        for (; p <= last; p += 3) {
            sum += fixed.red[p[0]] + fixed.green[p[1]] + fixed.blue[p[2]];
            if constexpr (Colors) {
                red += levels.level[p[0]];
                green += levels.level[p[1]];
                blue += levels.level[p[2]];
            }
        }
        means.intensity[j] = mean(static_cast<long double>(sum) * unit, n);
        if constexpr (Colors) {
            means.red[j] = mean(red, n);
            means.green[j] = mean(green, n);
            means.blue[j] = mean(blue, n);
        }
    }
}

void reduce_gray_row_fixed(const FixedSums& fixed, RowMeans& means, const JSAMPLE* row, const int32_t* offsets,
                           int32_t w, int32_t samples)
{
    const long double unit = std::ldexp(1.0L, fixed.lsb_exponent);
    for (int32_t j = 0; j < w; ++j) {
        if (same_pixels_as_previous(offsets, j)) {
            copy_previous_means(means, j, false);
            continue;
        }
        int64_t sum = 0;
        int32_t n = 0;
        for (int32_t o = offsets[j]; o <= offsets[j + 1]; o += samples, ++n)
            sum += fixed.gray[row[o]];
        means.intensity[j] = mean(static_cast<long double>(sum) * unit, n);
    }
}

// The straightforward sums, one term after another in extended precision,
// for weights where fixed point cannot be shown to give the same result.
// Gray rows never need them: their table holds v / 255, whose sums fixed
// point always carries exactly.
void reduce_rgb_row_extended(RowMeans& means, const JSAMPLE* row, const int32_t* offsets, int32_t w, bool colors)
{
    for (int32_t j = 0; j < w; ++j) {
        if (same_pixels_as_previous(offsets, j)) {
            copy_previous_means(means, j, colors);
            continue;
        }
        long double sum = 0, red = 0, green = 0, blue = 0;
        int32_t n = 0;
        for (int32_t o = offsets[j]; o <= offsets[j + 1]; o += 3, ++n) {
            sum += static_cast<long double>(red_lut[row[o]]) + green_lut[row[o + 1]] + blue_lut[row[o + 2]];
            if (colors) {
                red += levels.level[row[o]];
                green += levels.level[row[o + 1]];
                blue += levels.level[row[o + 2]];
            }
        }
        means.intensity[j] = mean(sum, n);
        if (colors) {
            means.red[j] = mean(red, n);
            means.green[j] = mean(green, n);
            means.blue[j] = mean(blue, n);
        }
    }
}

void add_means(float* cells, const long double* row_means, int32_t w)
{
    for (int32_t j = 0; j < w; ++j)
        cells[j] = static_cast<float>(cells[j] + row_means[j]);
}

// add_means on a line of zeros, which need not be in memory.
void set_means(float* cells, const long double* row_means, int32_t w)
{
    for (int32_t j = 0; j < w; ++j)
        cells[j] = static_cast<float>(0.0L + row_means[j]);
}

void for_each_array(CharGrid* grid, const auto& action)
{
    RowMeans& means = grid->accumulator.means;
    action(grid->intensity.get(), means.intensity.get());
    if (grid->colors) {
        action(grid->red.get(), means.red.get());
        action(grid->green.get(), means.green.get());
        action(grid->blue.get(), means.blue.get());
    }
}

void copy_line(CharGrid* grid, int32_t to, int32_t from)
{
    const int32_t w = grid->columns;
    for_each_array(grid, [&](float* cells, const long double*) {
        std::copy_n(cells + static_cast<int64_t>(from) * w, w, cells + static_cast<int64_t>(to) * w);
    });
    grid->stored_line[to] = to;
}

}  // namespace

void grid_create(CharGrid* grid)
{
    grid->red.reset();
    grid->green.reset();
    grid->blue.reset();
    grid->column_offsets.reset();
    grid->columns = settings.width;
    grid->rows = settings.height;
    grid->colors = settings.use_colors != 0;

    if (grid->columns < 0 || grid->rows < 0 || grid->columns == std::numeric_limits<int32_t>::max())
        out_of_memory(grid);

    const int64_t cells = cell_count(grid);
    RowMeans& means = grid->accumulator.means;
    grid->rows_added = allocate<int32_t>(grid->rows);
    grid->stored_line = allocate<int32_t>(grid->rows);
    // Cells are written before they are read, a line when it gets its first
    // row, so the pages of lines stored elsewhere are never touched.
    grid->intensity = allocate<float>(cells);
    if (grid->colors) {
        grid->red = allocate<float>(cells);
        grid->green = allocate<float>(cells);
        grid->blue = allocate<float>(cells);
    }
    grid->column_offsets = allocate<int32_t>(static_cast<int64_t>(grid->columns) + 1);
    means.intensity = allocate<long double>(grid->columns);
    if (grid->colors) {
        means.red = allocate<long double>(grid->columns);
        means.green = allocate<long double>(grid->columns);
        means.blue = allocate<long double>(grid->columns);
    }

    if (!grid->intensity || !grid->rows_added || !grid->stored_line || !grid->column_offsets || !means.intensity ||
        (grid->colors && (!grid->red || !grid->green || !grid->blue || !means.red || !means.green || !means.blue)))
        out_of_memory(grid);
}

void grid_reset(CharGrid* grid)
{
    std::memset(grid->rows_added.get(), 0, sizeof(int32_t) * static_cast<std::size_t>(grid->rows));
    for (int32_t i = 0; i < grid->rows; ++i)
        grid->stored_line[i] = i;
    std::memset(grid->column_offsets.get(), 0, sizeof(int32_t) * (static_cast<std::size_t>(grid->columns) + 1));
    grid->accumulator.row_cursor = 0;
}

void grid_map_columns(CharGrid* grid, const jpeg_decompress_struct* cinfo)
{
    grid_map_columns(grid, static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                     cinfo->out_color_components);
}

void grid_map_columns(CharGrid* grid, int32_t width, int32_t height, int32_t samples)
{
    const long double src_w = width;
    const long double src_h = height;
    const int32_t w = grid->columns;
    const int32_t s = samples;
    GridAccumulator& acc = grid->accumulator;
    acc.samples = s;

    // A single source row has no spacing; it is spread over every line.
    grid->row_scale = src_h > 1 ? static_cast<float>((grid->rows - 1) / (src_h - 1)) : 0.0f;

    // Without colour samples the channel means stay 0 for the whole image.
    if (grid->colors && s != 3) {
        std::fill_n(acc.means.red.get(), w, 0.0L);
        std::fill_n(acc.means.green.get(), w, 0.0L);
        std::fill_n(acc.means.blue.get(), w, 0.0L);
    }

    int64_t widest = 1;
    if (w <= 0) {
        grid->column_scale = 0;
        grid->column_offsets[0] = 0;
    } else {
        // Kept in extended precision: rounding q to double moves real cell
        // boundaries by a pixel (640 pixels at 76 columns, for one).
        const long double q = (src_w - 1) / w;
        grid->column_scale = static_cast<float>(q);
        for (int32_t j = 0; j <= w; ++j) {
            grid->column_offsets[j] = static_cast<int32_t>(q * j + 0.5L) * s;
            if (j > 0)
                widest = std::max<int64_t>(widest, (grid->column_offsets[j] - grid->column_offsets[j - 1]) / s + 1);
        }
    }
    acc.plan = plan_fixed_sums(s, widest);
    // The parser fills gray_lut with v / 255, which fixed point carries
    // exactly for any cell a JPEG can have.
    assert(acc.plan.exact || s == 3);
}

void grid_accumulate_row(const jpeg_decompress_struct* cinfo, const JSAMPLE* row, CharGrid* grid)
{
    const int32_t h = grid->rows;
    if (h <= 0)
        return;

    const int32_t r = static_cast<int32_t>(cinfo->output_scanline) - 1;
    // r * row_scale grows with r and rows come top to bottom, so a row never
    // maps above the line the previous one reached.
    grid_add_row(grid, row, grid->accumulator.row_cursor,
                 grid_row_target(grid, r, static_cast<int32_t>(cinfo->output_height)));
}

int32_t grid_row_target(const CharGrid* grid, int32_t r, int32_t src_h)
{
    const int32_t h = grid->rows;
    const int32_t target = static_cast<int32_t>(r * static_cast<double>(grid->row_scale) + 0.5);
    // The last source row always reaches the last line, even for an image
    // one row high, whose spacing is 0.
    return r == src_h - 1 || target > h - 1 ? h - 1 : target;
}

void grid_add_row(CharGrid* grid, const JSAMPLE* row, int32_t first, int32_t last)
{
    GridAccumulator& acc = grid->accumulator;
    assert(first <= last && last < grid->rows);
    const int32_t w = grid->columns;
    const int32_t s = acc.samples;

    // A row is reduced once, however many lines it goes into.
    const int32_t* offsets = grid->column_offsets.get();
    if (s != 3)
        reduce_gray_row_fixed(acc.plan, acc.means, row, offsets, w, s);
    else if (acc.plan.exact && grid->colors)
        reduce_rgb_row_fixed<true>(acc.plan, acc.means, row, offsets, w);
    else if (acc.plan.exact)
        reduce_rgb_row_fixed<false>(acc.plan, acc.means, row, offsets, w);
    else
        reduce_rgb_row_extended(acc.means, row, offsets, w, grid->colors);

    // Only `first` can have rows already, and it is stored in itself: lines
    // share cells only between the ends of one row's range, and no later
    // row reaches back before the end. Lines that get their first row here
    // all equal the first of them; the last may get more rows later, so
    // only the ones between share its cells.
    int32_t fresh = -1;
    for (int32_t i = first; i <= last; ++i) {
        const int64_t start = static_cast<int64_t>(i) * w;
        if (grid->rows_added[i] > 0) {
            assert(i == first && grid->stored_line[i] == i);
            for_each_array(grid, [&](float* cells, const long double* row_means) {
                add_means(cells + start, row_means, w);
            });
        } else if (fresh < 0) {
            for_each_array(grid, [&](float* cells, const long double* row_means) {
                set_means(cells + start, row_means, w);
            });
            fresh = i;
        } else if (i < last) {
            grid->stored_line[i] = fresh;
        } else {
            copy_line(grid, i, fresh);
        }
        grid->rows_added[i] += 1;
    }
    acc.row_cursor = last;
}

void grid_average(CharGrid* grid)
{
    const int32_t w = grid->columns;
    for (int32_t i = 0; i < grid->rows; ++i) {
        const int32_t count = grid->rows_added[i];
        // Every line gets a row: the first row starts at line 0, each next
        // one where the previous stopped, and the last one ends at the last
        // line.
        assert(count > 0);
        if (count == 1)
            continue;
        const int64_t start = static_cast<int64_t>(i) * w;
        for (int64_t k = start; k < start + w; ++k) {
            grid->intensity[k] = static_cast<float>(static_cast<long double>(grid->intensity[k]) / count);
            if (grid->colors) {
                grid->red[k] = static_cast<float>(static_cast<long double>(grid->red[k]) / count);
                grid->green[k] = static_cast<float>(static_cast<long double>(grid->green[k]) / count);
                grid->blue[k] = static_cast<float>(static_cast<long double>(grid->blue[k]) / count);
            }
        }
    }
}

void grid_destroy(CharGrid* grid)
{
    grid->intensity.reset();
    grid->red.reset();
    grid->green.reset();
    grid->blue.reset();
    grid->rows_added.reset();
    grid->stored_line.reset();
    grid->column_offsets.reset();
    grid->accumulator.means = RowMeans{};
}
