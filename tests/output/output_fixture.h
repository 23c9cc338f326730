// Helpers for renderer tests: grids built cell by cell, and writers run
// against an in-memory stream.
#pragma once

#include <memory>
#include <vector>

#include "grid/char_grid.h"
#include "support/capture.h"

// An averaged cell: intensity and the three colour levels.
struct CellValues {
    float i = 0, r = 0, g = 0, b = 0;
};

// Cells row by row, as the grid stores them.
inline CharGrid make_grid(int columns, int rows, const std::vector<CellValues>& cells)
{
    CharGrid grid;
    grid.columns = columns;
    grid.rows = rows;
    const std::size_t n = cells.size() ? cells.size() : 1;
    grid.intensity = std::make_unique<float[]>(n);
    grid.red = std::make_unique<float[]>(n);
    grid.green = std::make_unique<float[]>(n);
    grid.blue = std::make_unique<float[]>(n);
    for (std::size_t k = 0; k < cells.size(); ++k) {
        grid.intensity[k] = cells[k].i;
        grid.red[k] = cells[k].r;
        grid.green[k] = cells[k].g;
        grid.blue[k] = cells[k].b;
    }
    return grid;
}
