#include "input/oriented_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "config/settings.h"
#include "grid/grid_bands.h"
#include "grid/grid_cell_sums.h"
#include "input/row_batch.h"
#include "output/progress.h"

namespace {

using Row = std::vector<JSAMPLE>;

// Pixel copies with the sample count known at compile time for the usual
// gray, colour and CMYK rows (S = 0: only at run time), so that they compile
// to plain moves.
template <int S>
void copy_pixel(JSAMPLE* to, const JSAMPLE* from, std::size_t s)
{
    std::memcpy(to, from, S ? S : s);
}

template <typename Action>
void with_sample_count(std::size_t s, const Action& action)
{
    switch (s) {
    case 1: action(std::integral_constant<int, 1>{}); break;
    case 3: action(std::integral_constant<int, 3>{}); break;
    case 4: action(std::integral_constant<int, 4>{}); break;
    default: action(std::integral_constant<int, 0>{}); break;
    }
}

// Copies a row of `pixels` pixels of `s` samples in reverse pixel order.
void mirror_row(const JSAMPLE* from, JSAMPLE* to, int32_t pixels, std::size_t s)
{
    with_sample_count(s, [&](auto samples) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(pixels); ++x)
            copy_pixel<samples()>(to + (static_cast<std::size_t>(pixels) - 1 - x) * s, from + x * s, s);
    });
}

// A shown row into lines first..last: its pixels, or its cells' sums.
void add_to_lines(CharGrid* grid, const JSAMPLE* row, int32_t first, int32_t last)
{
    grid_add_row(grid, row, first, last);
}

void add_to_lines(CharGrid* grid, const int64_t* sums, int32_t first, int32_t last)
{
    grid_add_cell_sums(grid, sums, first, last);
}

// Rows that arrive top to bottom, each into the lines from where the
// previous one stopped: what the grid does for a decoder's own rows.
class ForwardFeed {
public:
    ForwardFeed(CharGrid* grid, int32_t rows) : grid_(grid), rows_(rows) {}

    template <typename T>
    void add(const T* row)
    {
        const int32_t last = grid_row_target(grid_, next_, rows_);
        add_to_lines(grid_, row, first_, last);
        first_ = last;
        ++next_;
    }

private:
    CharGrid* grid_;
    int32_t rows_;
    int32_t next_ = 0;
    int32_t first_ = 0;
};

// Orientations 3 and 4: the shown picture's rows come bottom to top, but
// each line must get its rows added top to bottom. Shown row r goes into
// lines target(r - 1) through target(r); the lines whose first row is r
// (from target(r - 1) + 1) can be filled once it arrives, and of those only
// the last, target(r), takes rows below r. Every line above them ends with
// row r, so that row is all that must be kept of the ones already here:
// the buffer never holds more than the rows of one line and its boundary.
// What is kept of a row is its pixels (T = JSAMPLE) or, where the grid
// takes them, its cells' sums (T = int64_t).
template <typename T>
class BottomUpFeed {
public:
    BottomUpFeed(CharGrid* grid, int32_t height, std::size_t row_size)
        : grid_(grid), height_(height), row_size_(row_size)
    {
    }

    // Shown row r, whose samples (or cells) are already in display order.
    T* next_row()
    {
        std::vector<T> row;
        if (!spare_.empty()) {
            row = std::move(spare_.back());
            spare_.pop_back();
        }
        row.resize(row_size_);
        pending_.push_front(std::move(row));
        return pending_[0].data();
    }

    void add(int32_t r)
    {
        const int32_t first_line = r == 0 ? 0 : grid_row_target(grid_, r - 1, height_) + 1;
        const int32_t last_line = grid_row_target(grid_, r, height_);
        if (first_line > last_line)
            return;  // r is inside a line that starts higher up
        add_to_lines(grid_, pending_[0].data(), first_line, last_line);
        // The rows below r that still reach last_line, in order.
        for (int32_t k = r + 1; k < height_ && grid_row_target(grid_, k - 1, height_) <= last_line; ++k)
            add_to_lines(grid_, pending_[static_cast<std::size_t>(k - r)].data(), last_line, last_line);
        while (pending_.size() > 1) {
            spare_.push_back(std::move(pending_.back()));
            pending_.pop_back();
        }
    }

private:
    CharGrid* grid_;
    int32_t height_;
    std::size_t row_size_;
    // pending_[k] is shown row r + k, where r is the row that came last.
    std::deque<std::vector<T>> pending_;
    std::vector<std::vector<T>> spare_;
};

// Shown pixel (x, y) is decoded pixel (column, row) with
//   5: (y, x)   6: (y, H-1-x)   7: (W-1-y, H-1-x)   8: (W-1-y, x).
BandLayout band_layout(int32_t width, int32_t height, int samples, int orientation)
{
    return {width, height, samples, orientation == 6 || orientation == 7, orientation == 7 || orientation == 8};
}

}  // namespace

uint64_t bottom_up_rows(int32_t height, int32_t lines)
{
    // A line takes the rows r with r * row_scale within half a line of it,
    // row_scale being (lines - 1) / (height - 1) rounded to a float: at
    // most (height - 1) / (lines - 1) of them, give or take the float's
    // rounding, and the boundary row above. One more row waits while the
    // next line starts.
    const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
    if (lines <= 1 || h <= 1)
        return h;
    const long double per_line = static_cast<long double>(h - 1) / (lines - 1) * (1.0L + 0x1p-20L);
    return std::min<uint64_t>(h, static_cast<uint64_t>(per_line) + 3);
}

uint64_t feed_rows_bytes(int32_t width, int32_t height, int samples, int orientation, int32_t columns, int32_t lines,
                         bool colours)
{
    const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
    const uint64_t row = w * static_cast<uint64_t>(samples);
    uint64_t bytes = RowBatch::bytes(batch_rows(row), row);
    if (orientation_swaps_sides(orientation))
        return bytes + grid_band_bytes(band_layout(width, height, samples, orientation), columns, colours);
    const bool mirror = orientation == 2 || orientation == 3;
    const bool bottom_up = orientation == 3 || orientation == 4;
    if (!mirror && !bottom_up)
        return bytes;
    // A row kept as its cells' sums, or as its pixels: the grid decides
    // from the widest cell, which the bound here is at least, so this
    // takes the larger where the bound cannot tell.
    const uint64_t cells = columns > 0 ? static_cast<uint64_t>(columns) : 0;
    const uint64_t sums = cells * sizeof(int64_t);
    const bool cell_sums = cell_sums_usable(samples, colours, widest_cell_bound(width, columns));
    const uint64_t kept_row = cell_sums ? sums : std::max(row, sums);
    bytes += (cells + 1) * sizeof(int32_t) + 2 * sums;  // RowCellSums, and a row's sums
    if (mirror && !cell_sums)
        bytes += row;  // mirrored
    if (bottom_up)
        bytes += bottom_up_rows(height, lines) * kept_row;
    return bytes;
}

void feed_rows(ImageSource& source, CharGrid* grid)
{
    const int32_t width = source.width;
    const int32_t height = source.height;
    const std::size_t s = static_cast<std::size_t>(source.samples);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * s;
    const int orientation = source.orientation;
    const bool sideways = orientation_swaps_sides(orientation);
    const bool mirror = orientation == 2 || orientation == 3;
    const bool bottom_up = orientation == 3 || orientation == 4;
    // Nothing to add to without a line; the rows are still read, as they
    // always are.
    const bool feed = grid->rows > 0;

    // Rows reach the grid a batch at a time (see row_batch.h).
    const int32_t batch = batch_rows(row_bytes);
    const RowBatch rows(batch, row_bytes);
    // Mirrored and bottom-up rows go in as their cells' sums where the
    // grid takes those: no mirrored copy, and no pixels kept.
    const bool cell_sums = feed && (mirror || bottom_up) && grid_takes_cell_sums(grid);
    const auto cells = static_cast<std::size_t>(std::max(grid->columns, 0));
    std::optional<RowCellSums> row_sums;
    std::vector<int64_t> sums;
    if (cell_sums) {
        row_sums.emplace(grid, width, mirror);
        sums.resize(cells);
    }
    Row mirrored(mirror && !cell_sums ? row_bytes : 0);
    ForwardFeed forward(grid, height);
    BottomUpFeed<JSAMPLE> backward(grid, height, row_bytes);
    BottomUpFeed<int64_t> backward_sums(grid, height, cells);
    // Bands and cell sums write every cell of a line themselves; lines
    // stored as runs want their rows top to bottom.
    if ((feed && sideways) || cell_sums || bottom_up)
        grid_keep_whole_lines(grid);
    std::optional<GridBands> bands;
    if (feed && sideways)
        bands.emplace(grid, band_layout(width, height, source.samples, orientation));

    for (int32_t first = 0; first < height; first += batch) {
        const int32_t count = std::min(batch, height - first);
        // One row a call, with its progress shown at once: the messages
        // come in the order they did row by row, also when the decoder
        // stops at a damaged row.
        for (int32_t k = 0; k < count; ++k) {
            source.read_row(rows.row(k));
            if (settings.verbose)
                show_progress(static_cast<uint32_t>(first + k + 1), static_cast<uint32_t>(height));
        }
        if (!feed)
            continue;
        for (int32_t k = 0; k < count; ++k) {
            const JSAMPLE* row = rows.row(k);
            const int32_t y = first + k;
            if (bands) {
                bands->add(row);
            } else if (cell_sums && bottom_up) {
                row_sums->sum(row, backward_sums.next_row());
                backward_sums.add(height - 1 - y);
            } else if (cell_sums) {
                row_sums->sum(row, sums.data());
                forward.add(sums.data());
            } else if (bottom_up) {
                JSAMPLE* shown = backward.next_row();
                if (mirror)
                    mirror_row(row, shown, width, s);
                else
                    std::memcpy(shown, row, row_bytes);
                backward.add(height - 1 - y);
            } else if (mirror) {
                mirror_row(row, mirrored.data(), width, s);
                forward.add(mirrored.data());
            } else {
                grid_accumulate_row(grid, row, y, height);
            }
        }
    }
}
