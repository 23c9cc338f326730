// Whether the grid of an output size can be had on this machine at all.
#pragma once

#include <cstdint>

// The memory of the physical machine, in bytes.
uint64_t physical_memory();

// Whether the grid's cells alone (4 bytes a cell, 16 with colours) fit in
// `memory` bytes. A grid beyond the machine is refused before it is made:
// the allocation might succeed and the kernel end grix once it is touched.
bool grid_fits(int64_t columns, int64_t rows, bool colours, uint64_t memory);

// Ends the process with the grid's memory message when the grid of the
// output size in the settings cannot fit in this machine.
void check_grid_memory();
