// Rows given by their cells' exact brightness sums instead of their pixels:
// for rows that are mirrored or must wait for the rows above them (a
// picture upside down), a row's w sums are all that needs keeping. Only
// where the sums are exact integers, so that the order of a cell's pixels
// does not matter, and without colours, whose levels' sums round.
#pragma once

#include <cstdint>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include "grid/cell_rule.h"
#include "grid/certified_update.h"
#include "grid/char_grid.h"

// Whether a grid mapped for rows of `samples` samples with cells of up to
// `widest_cell` pixels takes rows as their cells' sums.
bool cell_sums_usable(int32_t samples, bool colours, int64_t widest_cell);
// The same for a grid whose columns are mapped.
bool grid_takes_cell_sums(const CharGrid* grid);

// The sums of the cells of a shown row made from a decoded row, which is
// the shown row itself or (mirrored) the shown row reversed.
class RowCellSums {
public:
    RowCellSums(const CharGrid* grid, int32_t width, bool mirrored);
    // sums[j] for each of the grid's cells j of the shown row.
    void sum(const JSAMPLE* row, int64_t* sums);

private:
    const CharGrid* grid_;
    bool mirrored_;
    // Sample offsets of the cells' edges in the decoded row: for a mirrored
    // row, shown cell w - 1 - k covers decoded cell k of these.
    std::vector<int32_t> offsets_;
    std::vector<int64_t> walked_;
};

// Adds a shown row given by its cells' sums into lines first..last, as
// grid_add_row adds the row itself.
void grid_add_cell_sums(CharGrid* grid, const int64_t* sums, int32_t first, int32_t last);

// A cell's value after one more row whose mean the rule forms exactly as
// `exact()` gives it (Fresh: the cell's first row). A certified channel
// passes the approximation reduce_row would form from the same exact
// integer sum; float(d) is then the rule's float wherever near_tie does not
// flag d (update_line's proof), and the rule's own sum decides elsewhere.
template <typename Exact>
float add_exact_sum(float cell, bool fresh, bool certified, double approx, const Exact& exact)
{
    if (certified) {
        const double d = fresh ? approx : static_cast<double>(cell) + approx;
        if (!near_tie(d)) [[likely]]
            return static_cast<float>(d);
    }
    return rule_add(fresh ? 0.0f : cell, exact());
}
