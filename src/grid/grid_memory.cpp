/*
 * Checks an output size against physical memory by counting the cells that fit, so an oversized
 * grid ends the run early.
 */
#include "grid/grid_memory.h"

#include <limits>

#include <unistd.h>

#include "config/messages.h"
#include "config/settings.h"
#include "output/diagnostics.h"

uint64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it cannot tell; the check then has practically no limit.
    if (pages <= 0 || page_size <= 0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

bool grid_fits(int64_t columns, int64_t rows, bool colours, uint64_t memory)
{
    if (columns <= 0 || rows <= 0)
        return true;  // the grid reports what it cannot make itself
    const uint64_t per_cell = colours ? 4 * sizeof(float) : sizeof(float);
    const uint64_t cells_fit = memory / per_cell;
    // Dividing avoids the overflow columns * rows could have: 4096 bytes without colours fit 1024
    // cells, so 10 rows allow 102 columns.
    return static_cast<uint64_t>(columns) <= cells_fit / static_cast<uint64_t>(rows);
}

void check_grid_memory()
{
    if (!grid_fits(settings.width, settings.height, settings.use_colors != 0, physical_memory()))
        fail(msg::grid_memory);
}
