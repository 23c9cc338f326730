// Which of the grid's shortcuts the next image may take. Each gives the
// bits of the rule (cell_rule.h), so switching one off changes only the
// speed; the tests switch them off to check each against the rule. Read
// once per image, when its columns are mapped; grix never changes them.
#pragma once

struct GridShortcuts {
    // Brightness sums in integers (fixed_sums.h).
    bool fixed_sums = true;
    // Cells from double approximations of the means (certified_update.h).
    bool certified_update = true;
    // Brightness from the sample sums on lines with rows already
    // (linear_brightness.h).
    bool linear_brightness = true;
    // Brightness and colour levels summed in one add (FixedSums' pairs).
    bool packed_levels = true;
    // The SSE2 loops of the cell updates beside the plain ones (the sample
    // sums' own are checked against their plain loop directly).
    bool vector_lanes = true;
    // Cells on the same single pixel take the means of the one before.
    bool repeated_cells = true;
    // Lines fed by the same single source row are stored once.
    bool shared_lines = true;
    // Narrow cells' brightness sums in one walk along the row
    // (walked_sums.h).
    bool walked_sums = true;
    // Lines' sums divided in double (double_average.h).
    bool double_average = true;
    // Of runs of cells on one pixel only the first is updated, the others
    // take its value at the end.
    bool cell_runs = true;
    // Rows of sample sums update every channel of a line in one pass
    // (update_line_fused).
    bool fused_lines = true;
    // Walked rows with colours update every channel of a line in one pass
    // (update_line_walked).
    bool walked_lines = true;
    // Pictures on their side keep per decoded column the exact sums of a
    // band of rows, and certify the cells from them (grid_bands.h); without
    // it every band's rows are held and each mean is the rule's own.
    bool band_sums = true;
    // Mirrored rows and rows that come bottom to top reach the grid as
    // their cells' exact brightness sums (grid_cell_sums.h).
    bool cell_sums = true;
    // With cell runs, lines hold one value a run (CharGrid::run_count),
    // through to the colour and plain output, which read them so.
    bool run_lines = true;
};

extern GridShortcuts grid_shortcuts;
