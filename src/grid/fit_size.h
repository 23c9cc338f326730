#pragma once

#include <cstdint>

// Completes settings.width/height for an image of src_w x src_h pixels:
// the derived side keeps the aspect ratio (cells twice as tall as wide),
// neither side ends at 0, and fit mode narrows to the terminal.
void fit_output_size(int32_t src_w, int32_t src_h);
