#include "grid/grid_bands.h"

#include <cstring>

#include "grid/cell_rule.h"
#include "grid/fixed_sums.h"
#include "grid/grid_cell_sums.h"
#include "grid/grid_accumulator.h"
#include "grid/grid_shortcuts.h"

namespace {

float* channel_cells(CharGrid* grid, int channel)
{
    switch (channel) {
    case CHANNEL_INTENSITY: return grid->intensity.get();
    case CHANNEL_RED: return grid->red.get();
    case CHANNEL_GREEN: return grid->green.get();
    default: return grid->blue.get();
    }
}

uint64_t to_bytes(int64_t count, std::size_t size)
{
    return count > 0 ? static_cast<uint64_t>(count) * size : 0;
}

}  // namespace

bool bands_hold_rows(int32_t samples, bool colours, int64_t widest_cell)
{
    const bool exact_sums = grid_shortcuts.fixed_sums && plan_fixed_sums(samples, widest_cell).exact;
    return !grid_shortcuts.band_sums || !exact_sums || (colours && samples == 3);
}

uint64_t grid_band_bytes(const BandLayout& layout, int32_t columns, bool colours)
{
    const int64_t w = layout.width;
    const int64_t rows = widest_cell_bound(layout.height, columns);
    uint64_t bytes = 2 * to_bytes(w, sizeof(int32_t)) + to_bytes(w, sizeof(int64_t));
    if (colours && layout.samples == 3)
        bytes += 3 * to_bytes(w, sizeof(uint32_t));
    if (bands_hold_rows(layout.samples, colours, rows)) {
        // rows * width * samples < 2^31 * 2^31 * 4: no overflow.
        bytes += to_bytes(rows * w, static_cast<std::size_t>(layout.samples)) +
                 to_bytes(rows, static_cast<std::size_t>(layout.samples));
    }
    return bytes;
}

GridBands::GridBands(CharGrid* grid, const BandLayout& layout) : grid_(grid), layout_(layout)
{
    const GridAccumulator& acc = *grid->accumulator;
    const int32_t shown_rows = layout.width;
    const int32_t s = layout.samples;
    line_first_.resize(static_cast<std::size_t>(shown_rows));
    line_last_.resize(static_cast<std::size_t>(shown_rows));
    // Shown row r goes into lines target(r - 1) through target(r), as rows
    // that come top to bottom do (grid_add_row).
    for (int32_t r = 0; r < shown_rows; ++r) {
        const int32_t first = r == 0 ? 0 : line_last_[static_cast<std::size_t>(r - 1)];
        const int32_t last = grid_row_target(grid, r, shown_rows);
        line_first_[static_cast<std::size_t>(r)] = first;
        line_last_[static_cast<std::size_t>(r)] = last;
        for (int32_t i = first; i <= last; ++i)
            grid->rows_added[i] += 1;
    }
    const bool colour_samples = grid->colors && s == 3;
    const bool sums = grid_shortcuts.band_sums;
    hold_ = !sums || !acc.plan.exact || colour_samples;
    level_sums_ = sums && colour_samples && acc.certified[CHANNEL_RED];
    if (sums && acc.plan.exact)
        brightness_.resize(static_cast<std::size_t>(layout.width));
    if (level_sums_) {
        red_.resize(static_cast<std::size_t>(layout.width));
        green_.resize(static_cast<std::size_t>(layout.width));
        blue_.resize(static_cast<std::size_t>(layout.width));
    }
    if (hold_) {
        held_rows_ = static_cast<int32_t>(widest_cell_bound(layout.height, grid->columns));
        held_.resize(static_cast<std::size_t>(held_rows_) * static_cast<std::size_t>(layout.width) * s);
        gathered_.resize(static_cast<std::size_t>(held_rows_) * s);
    }
}

// The band's sums for each decoded column, starting with this row
// (Assign) or adding it. Every term is an integer and no sum can overflow
// (brightness: FixedSums' plan is exact only where no cell's sum reaches
// 2^62 units; levels: fewer than 2^16 pixels of at most 255, the bound of
// certified cells), so the order in which a band's rows are added is free.
template <bool Assign>
void GridBands::sum_row(const JSAMPLE* row)
{
    const FixedSums& plan = grid_->accumulator->plan;
    const int32_t width = layout_.width;
    const std::size_t s = static_cast<std::size_t>(layout_.samples);
    if (level_sums_ && !brightness_.empty()) {
        // With colours, the usual case: each pixel read once for all four.
        int64_t* sums = brightness_.data();
        uint32_t* red = red_.data();
        uint32_t* green = green_.data();
        uint32_t* blue = blue_.data();
        for (int32_t c = 0; c < width; ++c, row += 3) {
            const JSAMPLE r = row[0], g = row[1], b = row[2];
            const int64_t v = plan.red[r] + plan.green[g] + plan.blue[b];
            sums[c] = Assign ? v : sums[c] + v;
            red[c] = Assign ? r : red[c] + r;
            green[c] = Assign ? g : green[c] + g;
            blue[c] = Assign ? b : blue[c] + b;
        }
        return;
    }
    if (!brightness_.empty()) {
        int64_t* sums = brightness_.data();
        if (s == 3) {
            // Four pixels a step: a fifth fewer instructions a pixel on
            // a photo's rows, where this loop is most of grix's own work.
#pragma GCC unroll 4
            for (int32_t c = 0; c < width; ++c, row += 3) {
                const int64_t v = plan.red[row[0]] + plan.green[row[1]] + plan.blue[row[2]];
                sums[c] = Assign ? v : sums[c] + v;
            }
            row -= static_cast<std::size_t>(width) * 3;
        } else {
            for (int32_t c = 0; c < width; ++c) {
                const int64_t v = plan.gray[row[static_cast<std::size_t>(c) * s]];
                sums[c] = Assign ? v : sums[c] + v;
            }
        }
    }
    if (level_sums_) {
        uint32_t* red = red_.data();
        uint32_t* green = green_.data();
        uint32_t* blue = blue_.data();
        for (int32_t c = 0; c < width; ++c, row += 3) {
            red[c] = Assign ? row[0] : red[c] + row[0];
            green[c] = Assign ? row[1] : green[c] + row[1];
            blue[c] = Assign ? row[2] : blue[c] + row[2];
        }
    }
}

void GridBands::add(const JSAMPLE* row)
{
    const int32_t y = next_row_++;
    const int32_t w = grid_->columns;
    if (band_ >= w)
        return;  // no cells
    const std::size_t row_bytes = static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(layout_.samples);
    if (hold_)
        std::memcpy(held_.data() + static_cast<std::size_t>(y % held_rows_) * row_bytes, row, row_bytes);
    bool sums_of_this_row = y == band_start_;
    if (sums_of_this_row)
        sum_row<true>(row);
    else
        sum_row<false>(row);
    // Bands in arrival order share their boundary: where one ends, the next
    // starts, with the same row.
    const int32_t* offsets = grid_->column_offsets.get();
    const int32_t s = layout_.samples;
    const int32_t last_row = layout_.height - 1;
    while (band_ < w) {
        const int32_t j = layout_.rows_reversed ? w - 1 - band_ : band_;
        const int32_t end = layout_.rows_reversed ? last_row - offsets[j] / s : offsets[j + 1] / s;
        if (end != y)
            break;
        finish_band(j);
        ++band_;
        band_start_ = y;
        if (!sums_of_this_row && band_ < w) {
            sum_row<true>(row);
            sums_of_this_row = true;
        }
    }
}

long double GridBands::exact_mean(GridChannel channel, int32_t j, int32_t column)
{
    const GridAccumulator& acc = *grid_->accumulator;
    const int32_t* offsets = grid_->column_offsets.get();
    const int32_t s = layout_.samples;
    const int32_t first = offsets[j] / s;
    const int32_t n = offsets[j + 1] / s - first + 1;
    if (channel == CHANNEL_INTENSITY && !brightness_.empty())
        return fixed_mean(acc.plan, brightness_[static_cast<std::size_t>(column)], n);
    if (channel != CHANNEL_INTENSITY && s != 3)
        return 0;
    // The shown row's pixels of the cell, left to right, for the rule.
    const std::size_t row_bytes = static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(s);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = first + k;
        const int32_t y = layout_.rows_reversed ? layout_.height - 1 - x : x;
        std::memcpy(gathered_.data() + static_cast<std::size_t>(k) * s,
                    held_.data() + static_cast<std::size_t>(y % held_rows_) * row_bytes + static_cast<std::size_t>(column) * s,
                    static_cast<std::size_t>(s));
    }
    return rule_mean(gathered_.data(), 0, (n - 1) * s, s, channel);
}

// Column j of cells, line by line, with the shown rows in their order:
// each cell gets what grid_add_row gives it, the rule's value (cell_rule.h)
// after each of its rows. A certified channel forms the approximation
// reduce_row forms from the same exact integer sums (brightness: the sum
// times brightness_scale, colour: the sample sum times level_scale) and
// takes float(d) where update_line's proof shows that it is the rule's
// float, the rule's own sum otherwise.
void GridBands::finish_band(int32_t j)
{
    const GridAccumulator& acc = *grid_->accumulator;
    const int32_t w = grid_->columns;
    const int32_t shown_rows = layout_.width;
    const int channels = grid_->colors ? CHANNEL_COUNT : 1;
    for (int ch = 0; ch < channels; ++ch) {
        const auto channel = static_cast<GridChannel>(ch);
        float* const cells = channel_cells(grid_, ch) + j;
        const bool brightness = channel == CHANNEL_INTENSITY;
        const bool certified = acc.certified[ch] && (brightness ? !brightness_.empty() : level_sums_);
        const double scale = brightness ? acc.brightness_scale[j] : acc.level_scale[j];
        const uint32_t* levels = ch == CHANNEL_RED ? red_.data() : ch == CHANNEL_GREEN ? green_.data() : blue_.data();
        float cell = 0;
        for (int32_t r = 0; r < shown_rows; ++r) {
            const int32_t column = layout_.columns_reversed ? shown_rows - 1 - r : r;
            double approx = 0;
            if (certified)
                approx = brightness ? static_cast<double>(brightness_[static_cast<std::size_t>(column)]) * scale
                                    : levels[column] * scale;
            // The rule's mean, formed at most once for the row.
            bool have_exact = false;
            long double exact = 0;
            const auto exact_once = [&] {
                if (!have_exact) {
                    exact = exact_mean(channel, j, column);
                    have_exact = true;
                }
                return exact;
            };
            const auto next = [&](float value, bool fresh) {
                return add_exact_sum(value, fresh, certified, approx, exact_once);
            };
            const int32_t first = line_first_[static_cast<std::size_t>(r)];
            const int32_t last = line_last_[static_cast<std::size_t>(r)];
            // Only the first line can have rows already, those of row r - 1.
            cell = next(cell, r == 0);
            cells[static_cast<int64_t>(first) * w] = cell;
            if (last > first) {
                cell = next(0, true);
                for (int32_t i = first + 1; i <= last; ++i)
                    cells[static_cast<int64_t>(i) * w] = cell;
            }
        }
    }
}
