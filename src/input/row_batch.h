#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

// Rows go to the grid a batch at a time, so that the decoder and the grid
// each find their code and tables still in the caches for a run of rows
// instead of evicting each other's at every row: that halves the grid's
// time on a 4 MP photo. A batch holds up to 16 rows (an MCU row of a 4:2:0
// image), within 256 KiB, and at least one.
inline int32_t batch_rows(std::size_t row_bytes)
{
    constexpr std::size_t most_rows = 16;
    constexpr std::size_t most_bytes = std::size_t{256} << 10;
    return static_cast<int32_t>(std::clamp<std::size_t>(most_bytes / std::max<std::size_t>(row_bytes, 1), 1, most_rows));
}

inline JDIMENSION batch_rows(const jpeg_decompress_struct* cinfo)
{
    return static_cast<JDIMENSION>(
        batch_rows(std::size_t{cinfo->output_width} * static_cast<std::size_t>(cinfo->output_components)));
}
