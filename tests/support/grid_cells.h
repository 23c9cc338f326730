// A grid's cells as a reader sees them, whatever the grid stores once.
#pragma once

#include <vector>

#include "grid/char_grid.h"

// The cells of one of the grid's arrays line by line, each line read where
// the grid stores it (lines fed by one source row share the first's cells).
// Empty for an array the grid does not have.
inline std::vector<float> grid_cells(const CharGrid& grid, const float* cells)
{
    std::vector<float> out;
    if (!cells)
        return out;
    for (int32_t line = 0; line < grid.rows; ++line)
        for (int32_t column = 0; column < grid.columns; ++column)
            out.push_back(cells[grid_line_start(&grid, line) + column]);
    return out;
}
