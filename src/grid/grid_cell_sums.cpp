#include "grid/grid_cell_sums.h"

#include <algorithm>

#include "grid/fixed_sums.h"
#include "grid/grid_accumulator.h"
#include "grid/grid_shortcuts.h"
#include "grid/walked_sums.h"

bool cell_sums_usable(int32_t samples, bool colours, int64_t widest_cell)
{
    return !colours && grid_shortcuts.cell_sums && grid_shortcuts.fixed_sums &&
           plan_fixed_sums(samples, widest_cell).exact;
}

bool grid_takes_cell_sums(const CharGrid* grid)
{
    return !grid->colors && grid_shortcuts.cell_sums && grid->accumulator->plan.exact;
}

// A mirrored row's shown cell j covers the shown pixels a_j..b_j, the
// decoded pixels W-1-b_j..W-1-a_j: in reverse order, decoded cell k (edges
// W-1-b_(w-1-k) and W-1-a_(w-1-k), ascending and sharing their boundary
// pixel like the grid's own) is shown cell w-1-k. The same pixels, so the
// same exact integer sum in whatever order they are read.
RowCellSums::RowCellSums(const CharGrid* grid, int32_t width, bool mirrored) : grid_(grid), mirrored_(mirrored)
{
    const int32_t w = grid->columns;
    const int32_t s = grid->accumulator->samples;
    const int32_t* shown = grid->column_offsets.get();
    offsets_.resize(static_cast<std::size_t>(w) + 1);
    for (int32_t k = 0; k <= w; ++k)
        offsets_[static_cast<std::size_t>(k)] = mirrored ? (width - 1 - shown[w - k] / s) * s : shown[k];
    walked_.resize(static_cast<std::size_t>(w));
}

void RowCellSums::sum(const JSAMPLE* row, int64_t* sums)
{
    const FixedSums& plan = grid_->accumulator->plan;
    const int32_t w = grid_->columns;
    const int32_t s = grid_->accumulator->samples;
    int64_t* walked = mirrored_ ? walked_.data() : sums;
    if (w <= 0)
        return;
    if (s == 3) {
        walk_cell_sums(plan.red, plan.green, plan.blue, row, offsets_.data(), w, walked);
    } else {
        for (int32_t k = 0; k < w; ++k) {
            int64_t sum = 0;
            for (int32_t o = offsets_[static_cast<std::size_t>(k)]; o <= offsets_[static_cast<std::size_t>(k) + 1]; o += s)
                sum += plan.gray[row[o]];
            walked[k] = sum;
        }
    }
    if (mirrored_)
        std::reverse_copy(walked, walked + w, sums);
}

void grid_add_cell_sums(CharGrid* grid, const int64_t* sums, int32_t first, int32_t last)
{
    GridAccumulator& acc = *grid->accumulator;
    const int32_t w = grid->columns;
    const int32_t s = acc.samples;
    const int32_t* offsets = grid->column_offsets.get();
    const bool certified = acc.certified[CHANNEL_INTENSITY];
    const double* scale = acc.brightness_scale.get();
    // Only `first` can have rows already (see grid_add_row); the lines
    // after it get their first row here, all the same values.
    int32_t fresh_line = -1;
    for (int32_t i = first; i <= last; ++i) {
        float* cells = grid->intensity.get() + static_cast<int64_t>(i) * w;
        grid->stored_line[i] = i;
        if (fresh_line >= 0) {
            std::copy_n(grid->intensity.get() + static_cast<int64_t>(fresh_line) * w, w, cells);
        } else {
            const bool fresh = grid->rows_added[i] == 0;
            for (int32_t j = 0; j < w; ++j) {
                const int32_t n = (offsets[j + 1] - offsets[j]) / s + 1;
                const double approx = certified ? static_cast<double>(sums[j]) * scale[j] : 0;
                cells[j] = add_exact_sum(fresh ? 0.0f : cells[j], fresh, certified, approx,
                                         [&] { return fixed_mean(acc.plan, sums[j], n); });
            }
            if (fresh)
                fresh_line = i;
        }
        grid->rows_added[i] += 1;
    }
    acc.row_cursor = last;
}
