#include "grid/char_grid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "config/messages.h"
#include "config/settings.h"

namespace {

// The output line the previous source row reached.
int32_t row_cursor = 0;

// Channel levels are summed in extended precision, so the quotient is
// formed there once per sample value.
struct ChannelTable {
    long double level[256];
    constexpr ChannelTable() : level{}
    {
        for (int v = 0; v < 256; ++v)
            level[v] = static_cast<long double>(v) / 255.0L;
    }
};
constexpr ChannelTable channel;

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

}  // namespace

void grid_create(CharGrid* grid)
{
    grid->red.reset();
    grid->green.reset();
    grid->blue.reset();
    grid->column_offsets.reset();
    grid->columns = settings.width;
    grid->rows = settings.height;

    if (grid->columns < 0 || grid->rows < 0 || grid->columns == std::numeric_limits<int32_t>::max())
        out_of_memory(grid);

    const int64_t cells = cell_count(grid);
    grid->rows_added = allocate<int32_t>(grid->rows);
    grid->intensity = allocate<float>(cells);
    if (settings.use_colors) {
        grid->red = allocate<float>(cells);
        grid->green = allocate<float>(cells);
        grid->blue = allocate<float>(cells);
    }
    grid->column_offsets = allocate<int32_t>(static_cast<int64_t>(grid->columns) + 1);

    if (!grid->intensity || !grid->rows_added || !grid->column_offsets ||
        (settings.use_colors && (!grid->red || !grid->green || !grid->blue)))
        out_of_memory(grid);
}

void grid_reset(CharGrid* grid)
{
    const auto cells = static_cast<std::size_t>(cell_count(grid));
    std::memset(grid->rows_added.get(), 0, sizeof(int32_t) * static_cast<std::size_t>(grid->rows));
    std::memset(grid->intensity.get(), 0, sizeof(float) * cells);
    std::memset(grid->column_offsets.get(), 0, sizeof(int32_t) * (static_cast<std::size_t>(grid->columns) + 1));
    if (settings.use_colors) {
        std::memset(grid->red.get(), 0, sizeof(float) * cells);
        std::memset(grid->green.get(), 0, sizeof(float) * cells);
        std::memset(grid->blue.get(), 0, sizeof(float) * cells);
    }
    row_cursor = 0;
}

void grid_map_columns(CharGrid* grid, const jpeg_decompress_struct* cinfo)
{
    const long double src_w = cinfo->output_width;
    const long double src_h = cinfo->output_height;
    const int32_t w = grid->columns;
    const int32_t s = cinfo->out_color_components;

    // A single source row has no spacing; it is spread over every line.
    grid->row_scale = src_h > 1 ? static_cast<float>((grid->rows - 1) / (src_h - 1)) : 0.0f;

    if (w <= 0) {
        grid->column_scale = 0;
        grid->column_offsets[0] = 0;
        return;
    }
    // Kept in extended precision: rounding q to double moves real cell
    // boundaries by a pixel (640 pixels at 76 columns, for one).
    const long double q = (src_w - 1) / w;
    grid->column_scale = static_cast<float>(q);
    for (int32_t j = 0; j <= w; ++j)
        grid->column_offsets[j] = static_cast<int32_t>(q * j + 0.5L) * s;
}

void grid_accumulate_row(const jpeg_decompress_struct* cinfo, const JSAMPLE* row, CharGrid* grid)
{
    const int32_t h = grid->rows;
    const int32_t w = grid->columns;
    if (h <= 0)
        return;

    const int32_t r = static_cast<int32_t>(cinfo->output_scanline) - 1;
    int32_t target = static_cast<int32_t>(r * static_cast<double>(grid->row_scale) + 0.5);
    // The last source row always reaches the last line, even for an image
    // one row high, whose spacing is 0.
    if (r == static_cast<int32_t>(cinfo->output_height) - 1 || target > h - 1)
        target = h - 1;

    const int32_t s = cinfo->out_color_components;
    const bool colors = settings.use_colors && s == 3;
    const int32_t* offsets = grid->column_offsets.get();

    for (int32_t i = row_cursor; i <= target; ++i) {
        float* cell = grid->intensity.get() + static_cast<int64_t>(i) * w;
        for (int32_t j = 0; j < w; ++j) {
            long double sum = 0, red = 0, green = 0, blue = 0;
            int32_t n = 0;
            for (int32_t o = offsets[j]; o <= offsets[j + 1]; o += s, ++n) {
                if (s == 3) {
                    sum += static_cast<long double>(red_lut[row[o]]) + green_lut[row[o + 1]] + blue_lut[row[o + 2]];
                    if (colors) {
                        red += channel.level[row[o]];
                        green += channel.level[row[o + 1]];
                        blue += channel.level[row[o + 2]];
                    }
                } else {
                    sum += gray_lut[row[o]];
                }
            }
            cell[j] = static_cast<float>(cell[j] + sum / n);
            if (settings.use_colors) {
                const int64_t k = static_cast<int64_t>(i) * w + j;
                grid->red[k] = static_cast<float>(grid->red[k] + red / n);
                grid->green[k] = static_cast<float>(grid->green[k] + green / n);
                grid->blue[k] = static_cast<float>(grid->blue[k] + blue / n);
            }
        }
        grid->rows_added[i] += 1;
    }
    row_cursor = target;
}

void grid_average(CharGrid* grid)
{
    const int32_t w = grid->columns;
    for (int32_t i = 0; i < grid->rows; ++i) {
        const int32_t count = grid->rows_added[i];
        if (count <= 1)
            continue;
        const int64_t start = static_cast<int64_t>(i) * w;
        for (int64_t k = start; k < start + w; ++k) {
            grid->intensity[k] = static_cast<float>(static_cast<long double>(grid->intensity[k]) / count);
            if (settings.use_colors) {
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
    grid->column_offsets.reset();
}
