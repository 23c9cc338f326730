// The grid proper: creating it, mapping its columns, adding rows and
// averaging, with the shortcuts for an image chosen once, when its columns
// are mapped. The rule the cells follow is cell_rule.h; each shortcut is in
// a unit of its own with the proof that it gives the rule's bits.
#include "grid/char_grid.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "config/messages.h"
#include "config/settings.h"
#include "grid/cell_rule.h"
#include "grid/certified_update.h"
#include "grid/double_average.h"
#include "grid/fixed_sums.h"
#include "grid/float_bits.h"
#include "grid/grid_accumulator.h"
#include "grid/grid_shortcuts.h"
#include "grid/linear_brightness.h"
#include "grid/sample_sums.h"
#include "grid/walked_sums.h"
#include "output/diagnostics.h"

GridShortcuts grid_shortcuts;

void GridAccumulatorDeleter::operator()(GridAccumulator* accumulator) const
{
    delete accumulator;
}

namespace {

[[noreturn]] void out_of_memory(CharGrid* grid)
{
    grid_destroy(grid);
    fail(msg::grid_memory);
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

// The length of an array the grid does not have.
constexpr int64_t absent = -1;

// Every array of the grid and of its accumulator (when there is one) with
// its length: the one list grid_create allocates and checks and
// grid_destroy releases.
template <typename Visit>
void for_each_array(CharGrid* grid, GridAccumulator* acc, Visit visit)
{
    const int64_t w = grid->columns;
    const int64_t h = grid->rows;
    const int64_t cells = w * h;
    const int64_t colour_cells = grid->colors ? cells : absent;
    visit(grid->rows_added, h);
    visit(grid->stored_line, h);
    // Cells are written before they are read, a line when it gets its first
    // row, so the pages of lines stored elsewhere are never touched.
    visit(grid->intensity, cells);
    visit(grid->red, colour_cells);
    visit(grid->green, colour_cells);
    visit(grid->blue, colour_cells);
    visit(grid->column_offsets, w + 1);
    if (!acc)
        return;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        const int64_t length = c == CHANNEL_INTENSITY || grid->colors ? w : absent;
        visit(acc->means.approx[c], length);
        visit(acc->means.exact[c], length);
    }
    visit(acc->means.bound, w);
    visit(acc->brightness_scale, w);
    visit(acc->level_scale, w);
    visit(acc->count_scale, w);
    visit(acc->run_heads, w);
    visit(acc->walked_sums, w);
    visit(acc->walked_pairs, w);
    visit(acc->walk_wider, w);
    for (auto& totals : acc->sample_totals)
        visit(totals, w);
    visit(acc->retry, w + 1);
    visit(acc->retry_cell, w + 1);
}

float* channel_cells(CharGrid* grid, int channel)
{
    switch (channel) {
    case CHANNEL_INTENSITY:
        return grid->intensity.get();
    case CHANNEL_RED:
        return grid->red.get();
    case CHANNEL_GREEN:
        return grid->green.get();
    default:
        return grid->blue.get();
    }
}

int channel_count(const CharGrid* grid)
{
    return grid->colors ? CHANNEL_COUNT : 1;
}

// Line i, about to get its first row, gets a place of its own: itself, or
// with lines stored as runs the next place in order, so the values of the
// lines an enlarged picture stores lie together on few pages.
void store_line(CharGrid* grid, int32_t i)
{
    grid->stored_line[i] = grid->run_count > 0 ? grid->accumulator->next_place++ : i;
}

// Whether line i is stored in a place of its own, not in another line's.
// Lines stored as runs number their places in order, and lines that share
// one are next to each other, after the line whose place it is.
bool stored_in_itself(const CharGrid* grid, int32_t i)
{
    if (grid->run_count > 0)
        return i == 0 || grid->stored_line[i - 1] != grid->stored_line[i];
    return grid->stored_line[i] == i;
}

void copy_line(CharGrid* grid, int32_t to, int32_t from)
{
    store_line(grid, to);
    const int32_t w = grid_line_values(grid);
    for (int c = 0; c < channel_count(grid); ++c) {
        float* cells = channel_cells(grid, c);
        std::copy_n(cells + grid_line_start(grid, from), w, cells + grid_line_start(grid, to));
    }
}

// Every value a table the image reads can give is >= 0.
bool tables_nonnegative(int32_t samples)
{
    const auto nonnegative = [](const float* table) { return std::all_of(table, table + 256, [](float f) { return f >= 0; }); };
    return samples == 3 ? nonnegative(red_lut) && nonnegative(green_lut) && nonnegative(blue_lut)
                        : nonnegative(gray_lut);
}

// Enlarging maps many cells to the same single pixel; such a cell has the
// means of the one before it.
bool same_pixels_as_previous(const int32_t* offsets, int32_t j)
{
    return j > 0 && offsets[j - 1] == offsets[j] && offsets[j] == offsets[j + 1];
}

// Reduces one row to per-cell means: brightness from the fixed-point tables
// (or by the rule where the plan is not exact), colour levels from integer
// sums of the samples. Certified channels get a double approximation, the
// others the exact mean.
template <bool Rgb, bool Colors, bool Linear>
void reduce_row(GridAccumulator& acc, const RowView& view, int32_t w)
{
    RowMeans& means = acc.means;
    const FixedSums& plan = acc.plan;
    const int32_t* offsets = view.offsets;
    const JSAMPLE* const end = view.row + offsets[w] + 3;
    const int32_t stride = Rgb ? 3 : view.samples;
    const int channels = Colors ? CHANNEL_COUNT : 1;
    const bool repeated_cells = acc.repeated_cells;
    // Linear rows sum their wide cells from the samples instead.
    const bool walked = Rgb && !Linear && acc.walked_cells;
    const bool walked_pairs = Colors && acc.packed_levels;
    if (walked) {
        if (walked_pairs)
            walk_cell_sums(plan.red_pair, plan.green_pair, plan.blue_pair, view.row, offsets, w, acc.walk_common,
                           acc.walk_wider.get(), acc.walked_pairs.get());
        else
            walk_cell_sums(plan.red, plan.green, plan.blue, view.row, offsets, w, acc.walk_common, acc.walk_wider.get(),
                           acc.walked_sums.get());
        // Certified channels, the usual case: the approximations the loop
        // below forms, channel after channel. (Repeated cells have the same
        // sums, so they get the means the loop below copies.)
        const bool levels_done = !Colors || (walked_pairs && acc.certified[CHANNEL_RED]);
        if (acc.certified[CHANNEL_INTENSITY] && levels_done) {
            double* const brightness = means.approx[CHANNEL_INTENSITY].get();
            const double* const brightness_scale = acc.brightness_scale.get();
            if constexpr (Colors) {
                const FixedSums::Pair* const both = acc.walked_pairs.get();
                double* const red = means.approx[CHANNEL_RED].get();
                double* const green = means.approx[CHANNEL_GREEN].get();
                double* const blue = means.approx[CHANNEL_BLUE].get();
                const double* const level_scale = acc.level_scale.get();
                for (int32_t j = 0; j < w; ++j) {
                    const FixedSums::Pair x = both[j];
                    brightness[j] = static_cast<double>(x[0]) * brightness_scale[j];
                    red[j] = static_cast<uint32_t>(x[1] & lane_mask) * level_scale[j];
                    green[j] = static_cast<uint32_t>((x[1] >> level_lane) & lane_mask) * level_scale[j];
                    blue[j] = static_cast<uint32_t>(x[1] >> (2 * level_lane)) * level_scale[j];
                }
            } else {
                const int64_t* const sums = acc.walked_sums.get();
                for (int32_t j = 0; j < w; ++j)
                    brightness[j] = static_cast<double>(sums[j]) * brightness_scale[j];
            }
            return;
        }
    }
    // With runs, only their first cells' means are read.
    const int32_t* const heads = !Linear && acc.cell_runs ? acc.run_heads.get() : nullptr;
    const int32_t cells_reduced = heads ? acc.head_count : w;
    for (int32_t k = 0; k < cells_reduced; ++k) {
        const int32_t j = heads ? heads[k] : k;
        // Linear rows have no cell of one pixel, so no repeats.
        if (!Linear && repeated_cells && same_pixels_as_previous(offsets, j)) {
            for (int c = 0; c < channels; ++c) {
                if (acc.certified[c])
                    means.approx[c][j] = means.approx[c][j - 1];
                else
                    means.exact[c][j] = means.exact[c][j - 1];
            }
            continue;
        }
        const JSAMPLE* p = view.row + offsets[j];
        const JSAMPLE* last = view.row + offsets[j + 1];
        const int32_t n = static_cast<int32_t>(last - p) / stride + 1;
        int64_t sum = 0;
        SampleSums levels;
        // Narrow cells cost little in table reads and much in the fixed
        // cost of the sample sums.
        const bool sampled = Linear && n >= fewest_sampled_pixels;
        if (sampled) {
            levels = sample_sums(p, last, end);
            const LinearBrightness& linear = acc.linear;
            const double scale = acc.count_scale[j];
            means.approx[CHANNEL_INTENSITY][j] =
                (linear.slope[0] * levels.red + linear.slope[1] * levels.green + linear.slope[2] * levels.blue) * scale;
            means.bound[j] =
                (linear.error[0] * levels.red + linear.error[1] * levels.green + linear.error[2] * levels.blue) * scale;
        } else if constexpr (Rgb) {
            if (plan.exact && Colors && acc.packed_levels) {
                const FixedSums::Pair both =
                    walked ? acc.walked_pairs[j] : rgb_sum(plan.red_pair, plan.green_pair, plan.blue_pair, p, last);
                sum = both[0];
                levels.red = static_cast<uint32_t>(both[1] & lane_mask);
                levels.green = static_cast<uint32_t>((both[1] >> level_lane) & lane_mask);
                levels.blue = static_cast<uint32_t>(both[1] >> (2 * level_lane));
            } else {
                if (walked)
                    sum = acc.walked_sums[j];
                else if (plan.exact)
                    sum = rgb_sum(plan.red, plan.green, plan.blue, p, last);
                if constexpr (Colors)
                    levels = plain_sample_sums(p, last);
            }
        } else if (plan.exact) {
            for (; p <= last; p += stride)
                sum += plan.gray[p[0]];
        }

        if (Linear && !sampled) {
            means.approx[CHANNEL_INTENSITY][j] = static_cast<double>(sum) * acc.brightness_scale[j];
            means.bound[j] = 0;
        } else if (!Linear) {
            if (acc.certified[CHANNEL_INTENSITY])
                means.approx[CHANNEL_INTENSITY][j] = static_cast<double>(sum) * acc.brightness_scale[j];
            else if (plan.exact)
                means.exact[CHANNEL_INTENSITY][j] = fixed_mean(plan, sum, n);
            else
                means.exact[CHANNEL_INTENSITY][j] = exact_mean(view, CHANNEL_INTENSITY, j);
        }
        if constexpr (Colors) {
            // The three colour channels are certified alike.
            if (acc.certified[CHANNEL_RED]) {
                const double scale = acc.level_scale[j];
                means.approx[CHANNEL_RED][j] = levels.red * scale;
                means.approx[CHANNEL_GREEN][j] = levels.green * scale;
                means.approx[CHANNEL_BLUE][j] = levels.blue * scale;
            } else {
                for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c)
                    means.exact[c][j] = exact_mean(view, static_cast<GridChannel>(c), j);
            }
        }
    }
}

// The sample sums of every cell of a row of three samples per pixel.
void sum_row_samples(GridAccumulator& acc, const RowView& view, int32_t w)
{
    uint32_t* const sums[3] = {acc.sample_totals[0].get(), acc.sample_totals[1].get(), acc.sample_totals[2].get()};
    row_sample_sums(view.row, view.offsets, w, view.row + view.offsets[w] + 3, sums, acc.sample_cells);
}

// A line's cells get the row's means (Fresh: a line without rows yet).
template <bool Fresh>
void add_means(const GridAccumulator& acc, const RowView& view, GridChannel channel, float* cells, int32_t w)
{
    const long double* exact = acc.means.exact[channel].get();
    if (acc.cell_runs) {
        const int32_t* heads = acc.run_heads.get();
        const bool compact = acc.run_lines;
        if (acc.certified[channel]) {
            update_heads<Fresh>(acc, view, channel, cells, heads, acc.head_count, compact);
        } else {
            for (int32_t k = 0; k < acc.head_count; ++k) {
                float& cell = cells[compact ? k : heads[k]];
                cell = rule_add(Fresh ? 0.0f : cell, exact[heads[k]]);
            }
        }
        return;
    }
    if (acc.certified[channel]) {
        update_line<Fresh>(acc, view, channel, cells, w);
        return;
    }
    for (int32_t j = 0; j < w; ++j)
        cells[j] = rule_add(Fresh ? 0.0f : cells[j], exact[j]);
}

// A run's first cell averaged as average_line_in_double or the rule would
// (scalar, the same division).
float average_head(float cell, int32_t count, bool in_double)
{
    if (count == 1)
        return cell;
    return in_double && count < double_average_rows_below ? static_cast<float>(cell / static_cast<double>(count))
                                                          : rule_average(cell, count);
}

// A line of runs: each run's first cell averaged, then copied over the run.
void average_runs(float* cells, int32_t w, int32_t count, const GridAccumulator& acc, bool in_double)
{
    const int32_t* heads = acc.run_heads.get();
    for (int32_t k = 0; k < acc.head_count; ++k) {
        const int32_t head = heads[k];
        float& cell = cells[head];
        cell = average_head(cell, count, in_double);
        const int32_t end = k + 1 < acc.head_count ? heads[k + 1] : w;
        std::fill(cells + head + 1, cells + end, cell);
    }
}

// Lines stored as runs become lines of cells, in the same arrays. Line i
// stored in place p (its values at p r + k, r = run_count < columns = w,
// k < r) gets its cells at i w + c. Lines are stored as runs only when
// their rows come top to bottom (grid_keep_whole_lines), so they take
// their places in order: p <= i, and the lines before i have places
// before p. Lines go from the last to the first, a line's runs from its
// last: the run of value k covers cells from i w + run_starts[k] >=
// p r + k on (run_starts rise from 0, so run_starts[k] >= k), so it
// overwrites no value of its line not read yet (those lie below p r + k),
// and no value of a line before it (those end at p r <= i w); what it
// overwrites of the lines after it, they have read already. Then every
// line names the line it is stored in, as lines of cells do.
void expand_runs(CharGrid* grid)
{
    const int32_t w = grid->columns;
    const int32_t r = grid->run_count;
    const int32_t* starts = grid->run_starts;
    assert(r > 0 && r < w);
    for (int32_t i = grid->rows - 1; i >= 0; --i) {
        if (!stored_in_itself(grid, i))
            continue;
        const int32_t place = grid->stored_line[i];
        assert(place <= i);
        for (int c = 0; c < channel_count(grid); ++c) {
            float* const values = channel_cells(grid, c) + static_cast<int64_t>(place) * r;
            float* const cells = channel_cells(grid, c) + static_cast<int64_t>(i) * w;
            for (int32_t k = r - 1; k >= 0; --k) {
                const float value = values[k];
                std::fill(cells + starts[k], cells + starts[k + 1], value);
            }
        }
    }
    int32_t place = -1, owner = 0;
    for (int32_t i = 0; i < grid->rows; ++i) {
        if (grid->stored_line[i] != place)
            owner = i;
        place = grid->stored_line[i];
        grid->stored_line[i] = owner;
    }
    grid->run_count = 0;
}

}  // namespace

void grid_create(CharGrid* grid)
{
    grid->columns = settings.width;
    grid->rows = settings.height;
    grid->colors = settings.use_colors != 0;

    if (grid->columns < 0 || grid->rows < 0 || grid->columns == std::numeric_limits<int32_t>::max())
        out_of_memory(grid);

    grid->accumulator.reset(new (std::nothrow) GridAccumulator);
    bool allocated = grid->accumulator != nullptr;
    for_each_array(grid, grid->accumulator.get(), [&allocated](auto& array, int64_t length) {
        using T = typename std::remove_reference_t<decltype(array)>::element_type;
        array = length == absent ? nullptr : allocate<T>(length);
        allocated = allocated && (length == absent || array);
    });
    if (!allocated)
        out_of_memory(grid);
}

uint64_t grid_bytes(int32_t columns, int32_t rows, bool colours)
{
    CharGrid grid;
    grid.columns = std::max(columns, 0);
    grid.rows = std::max(rows, 0);
    grid.colors = colours;
    GridAccumulator counted;  // its arrays stay empty
    // Each array fits in 64 bits (fewer than 2^62 cells of 4 bytes; rows
    // and columns, the lengths of the wider types, below 2^31): only the
    // sum can leave them.
    uint64_t bytes = sizeof(GridAccumulator);
    bool fits = true;
    for_each_array(&grid, &counted, [&](auto& array, int64_t length) {
        using T = typename std::remove_reference_t<decltype(array)>::element_type;
        const uint64_t size = length == absent ? 0 : static_cast<uint64_t>(length) * sizeof(T);
        fits = fits && bytes <= std::numeric_limits<uint64_t>::max() - size;
        bytes += size;
    });
    return fits ? bytes : std::numeric_limits<uint64_t>::max();
}

void grid_reset(CharGrid* grid)
{
    std::memset(grid->rows_added.get(), 0, sizeof(int32_t) * static_cast<std::size_t>(grid->rows));
    for (int32_t i = 0; i < grid->rows; ++i)
        grid->stored_line[i] = i;
    std::memset(grid->column_offsets.get(), 0, sizeof(int32_t) * (static_cast<std::size_t>(grid->columns) + 1));
    grid->accumulator->row_cursor = 0;
    grid->accumulator->next_place = 0;
}

void grid_map_columns(CharGrid* grid, int32_t width, int32_t height, int32_t samples)
{
    const long double src_w = width;
    const long double src_h = height;
    const int32_t w = grid->columns;
    const int32_t s = samples;
    GridAccumulator& acc = *grid->accumulator;
    acc.samples = s;

    // A single source row has no spacing; it is spread over every line.
    grid->row_scale = src_h > 1 ? static_cast<float>((grid->rows - 1) / (src_h - 1)) : 0.0f;

    int64_t widest = 1, narrowest = 1;
    if (w <= 0) {
        grid->column_scale = 0;
        grid->column_offsets[0] = 0;
    } else {
        grid->column_scale = static_cast<float>((src_w - 1) / w);
        for (int32_t j = 0; j <= w; ++j) {
            grid->column_offsets[j] = grid_cell_edge(width, w, j) * s;
            if (j > 0) {
                const int64_t n = (grid->column_offsets[j] - grid->column_offsets[j - 1]) / s + 1;
                widest = std::max(widest, n);
                narrowest = j == 1 ? n : std::min(narrowest, n);
            }
        }
    }
    const GridShortcuts& allowed = grid_shortcuts;
    acc.plan = allowed.fixed_sums ? plan_fixed_sums(s, widest) : FixedSums{};
    acc.packed_levels = allowed.packed_levels && widest <= most_packed_samples;
    acc.certified[CHANNEL_INTENSITY] =
        allowed.certified_update && brightness_certified(acc.plan, tables_nonnegative(s), widest);
    for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c)
        acc.certified[c] = allowed.certified_update && levels_certified(widest);
    // Where no cell is wide enough for sample sums, linear rows would only
    // add their bookkeeping; they also take no cell of one pixel.
    const bool sampled_cells = widest >= fewest_sampled_pixels && narrowest > 1;
    acc.linear = allowed.linear_brightness && s == 3 && acc.certified[CHANNEL_INTENSITY] && sampled_cells
                     ? plan_linear_brightness()
                     : LinearBrightness{};
    acc.sample_cells = sample_cells((narrowest - 1) * s, (widest - 1) * s);
    acc.fused_lines = allowed.fused_lines && acc.linear.usable && narrowest >= fewest_sampled_pixels &&
                      (!grid->colors || acc.certified[CHANNEL_RED]);
    acc.vector_lanes = allowed.vector_lanes;
    // Only cells of one pixel can repeat the one before.
    acc.repeated_cells = allowed.repeated_cells && narrowest == 1;
    acc.shared_lines = allowed.shared_lines;
    acc.double_average = allowed.double_average;
    // A cell on the same single pixel as the one before it has that cell's
    // value after every row: both start from nothing, each row gives both
    // the same mean (one pixel, n = 1), and every update, the certified one
    // with its fallback included, depends on nothing but the cell's value
    // and its pixels. So of each run of such cells only the first is
    // updated, and grid_average copies its value to the others.
    acc.head_count = 0;
    for (int32_t j = 0; j < w; ++j)
        if (!same_pixels_as_previous(grid->column_offsets.get(), j))
            acc.run_heads[acc.head_count++] = j;
    acc.cell_runs = allowed.cell_runs && acc.head_count < w;
    // Then a line needs no more than its runs' first cells: every other
    // cell holds its run's first value, so a line held as one value a run
    // (run k's at k) gives each cell the bits its own copy would hold, to
    // the readers that take runs and to expand_runs for the others.
    acc.run_lines = allowed.run_lines && acc.cell_runs;
    grid->run_count = acc.run_lines ? acc.head_count : 0;
    grid->run_starts = nullptr;
    if (acc.cell_runs) {
        // Fewer heads than cells: the entry after the last is free.
        acc.run_heads[acc.head_count] = w;
        grid->run_starts = acc.run_heads.get();
    }
    // Walked only where the fixed-point sums are exact (and with the levels
    // only where they are packed); not when enlarging, where most cells
    // repeat the means of the one before, which costs less than a walk.
    acc.walked_cells = allowed.walked_sums && s == 3 && acc.plan.exact && w > 0 && width - 1 >= w;
    acc.walk_common = acc.walked_cells ? mark_cell_widths(grid->column_offsets.get(), w, acc.walk_wider.get()) : 0;
    acc.walked_lines = allowed.walked_lines && acc.walked_cells && grid->colors && acc.packed_levels &&
                       acc.certified[CHANNEL_INTENSITY] && acc.certified[CHANNEL_RED] && !acc.cell_runs;
    acc.small_brightness = acc.walked_lines && brightness_sums_small(acc.plan, widest);
    for (int32_t j = 0; j < w; ++j) {
        const int32_t n = (grid->column_offsets[j + 1] - grid->column_offsets[j]) / s + 1;
        acc.brightness_scale[j] = static_cast<double>(scale_by_power_of_two(1.0L, acc.plan.lsb_exponent) / n);
        acc.level_scale[j] = 1.0 / (255.0 * n);
        acc.count_scale[j] = 1.0 / n;
    }
    // Without colour samples the channel means stay 0 for the whole image.
    if (grid->colors && s != 3) {
        for (int c = CHANNEL_RED; c < CHANNEL_COUNT; ++c) {
            std::fill_n(acc.means.approx[c].get(), w, 0.0);
            std::fill_n(acc.means.exact[c].get(), w, 0.0L);
        }
    }
}

void grid_keep_whole_lines(CharGrid* grid)
{
    grid->accumulator->run_lines = false;
    grid->run_count = 0;
}

void grid_accumulate_row(CharGrid* grid, const JSAMPLE* row, int32_t r, int32_t src_h)
{
    if (grid->rows <= 0)
        return;
    // r * row_scale grows with r and rows come top to bottom, so a row never
    // maps above the line the previous one reached.
    grid_add_row(grid, row, grid->accumulator->row_cursor, grid_row_target(grid, r, src_h));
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
    GridAccumulator& acc = *grid->accumulator;
    assert(first <= last && last < grid->rows);
    const int32_t w = grid->columns;
    const int32_t s = acc.samples;
    const RowView view{row, grid->column_offsets.get(), s, &acc.plan};

    // A row is reduced once, however many lines it goes into. A line's
    // first rows need the exact brightness sums for almost every cell; once
    // its cells have grown past the means, the sample sums mostly do.
    const bool linear = acc.linear.usable && first == last && grid->rows_added[first] >= linear_from_rows;
    // Lines stored as runs take none of the passes over whole lines.
    assert(!acc.run_lines || !(acc.linear.usable || acc.walked_lines));
    const auto line_cells = [grid](int32_t i, float* (&cells)[CHANNEL_COUNT]) {
        for (int c = 0; c < channel_count(grid); ++c)
            cells[c] = channel_cells(grid, c) + grid_line_start(grid, i);
    };
    float* cells[CHANNEL_COUNT] = {};
    if (linear && acc.fused_lines) {
        line_cells(first, cells);
        sum_row_samples(acc, view, w);
        update_line_fused(acc, view, cells, w, grid->colors);
        grid->rows_added[first] += 1;
        acc.row_cursor = last;
        return;
    }
    // Rows walked for every channel at once: the lines' cells come from the
    // walked sums alone.
    const bool walked_lines = !linear && acc.walked_lines;
    if (walked_lines)
        walk_cell_sums(acc.plan.red_pair, acc.plan.green_pair, acc.plan.blue_pair, row, view.offsets, w,
                       acc.walk_common, acc.walk_wider.get(), acc.walked_pairs.get());
    else if (s != 3)
        reduce_row<false, false, false>(acc, view, w);
    else if (linear && grid->colors)
        reduce_row<true, true, true>(acc, view, w);
    else if (linear)
        reduce_row<true, false, true>(acc, view, w);
    else if (grid->colors)
        reduce_row<true, true, false>(acc, view, w);
    else
        reduce_row<true, false, false>(acc, view, w);

    // Only `first` can have rows already, and it is stored in itself: lines
    // share cells only between the ends of one row's range, and no later
    // row reaches back before the end. Lines that get their first row here
    // all equal the first of them; the last may get more rows later, so
    // only the ones between share its cells.
    // Line i gets the row (Fresh: a line without rows yet).
    const auto update = [&](int32_t i, auto fresh_line) {
        constexpr bool Fresh = decltype(fresh_line)::value;
        const int64_t start = grid_line_start(grid, i);
        if (walked_lines) {
            line_cells(i, cells);
            update_line_walked<Fresh>(acc, view, cells, w);
            return;
        }
        for (int c = 0; c < channel_count(grid); ++c) {
            if (!Fresh && c == CHANNEL_INTENSITY && linear)
                update_line_linear(acc, view, channel_cells(grid, c) + start, w);
            else
                add_means<Fresh>(acc, view, static_cast<GridChannel>(c), channel_cells(grid, c) + start, w);
        }
    };
    int32_t fresh = -1;
    for (int32_t i = first; i <= last; ++i) {
        if (grid->rows_added[i] > 0) {
            assert(i == first && stored_in_itself(grid, i));
            update(i, std::false_type{});
        } else if (fresh < 0) {
            store_line(grid, i);
            update(i, std::true_type{});
            fresh = i;
        } else if (i < last && acc.shared_lines) {
            grid->stored_line[i] = grid->stored_line[fresh];
        } else {
            copy_line(grid, i, fresh);
        }
        grid->rows_added[i] += 1;
    }
    acc.row_cursor = last;
}

void grid_average(CharGrid* grid, bool keep_runs)
{
    const int32_t w = grid->columns;
    const int32_t stride = grid_line_values(grid);
    // A grid built of cells alone has no accumulator, and takes the rule.
    const GridAccumulator* acc = grid->accumulator.get();
    const bool in_double = acc && acc->double_average;
    for (int32_t i = 0; i < grid->rows; ++i) {
        const int32_t count = grid->rows_added[i];
        // Every line gets a row: the first row starts at line 0, each next
        // one where the previous stopped, and the last one ends at the last
        // line.
        assert(count > 0);
        // Runs are filled in the lines stored in themselves; the others
        // read one of those.
        const bool runs = acc && acc->cell_runs && stored_in_itself(grid, i);
        const bool run_values = runs && grid->run_count > 0;
        if (count == 1 && (!runs || run_values))
            continue;
        const int64_t start = grid_line_start(grid, i);
        for (int c = 0; c < channel_count(grid); ++c) {
            float* cells = channel_cells(grid, c) + start;
            if (run_values)
                for (int32_t k = 0; k < stride; ++k)
                    cells[k] = average_head(cells[k], count, in_double);
            else if (runs)
                average_runs(cells, w, count, *acc, in_double);
            else if (in_double && count < double_average_rows_below)
                average_line_in_double(cells, w, count, acc->vector_lanes);
            else
                for (int32_t j = 0; j < w; ++j)
                    cells[j] = rule_average(cells[j], count);
        }
    }
    if (grid->run_count > 0 && !keep_runs)
        expand_runs(grid);
}

void grid_destroy(CharGrid* grid)
{
    for_each_array(grid, nullptr, [](auto& array, int64_t) { array.reset(); });
    grid->run_count = 0;
    grid->run_starts = nullptr;
    grid->accumulator.reset();
}
