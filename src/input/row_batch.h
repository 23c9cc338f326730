#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// Where a batch's rows lie. Rows that started on a 32-byte boundary cost
// the grid about 8% more time in all on a 4 MP photo, with the same
// instructions: the decoder's SIMD colour conversion seems to write such
// rows with stores that go around the caches, which suits a reader that
// never looks at a row again, while the grid reads each row right after.
// Where the heap put the batch decided it (a change elsewhere moved it
// onto a boundary), and rows of a length that is not a multiple of 32
// took turns. So every row starts `row_skew` bytes past a 64-byte
// boundary, off the 16- and 32-byte ones, whatever the heap gives and the
// row's length: each row's stride is a whole number of 64 bytes.
struct RowBatch {
    static constexpr std::size_t row_alignment = 64;
    static constexpr std::size_t row_skew = 8;

    std::size_t stride;
    std::unique_ptr<JSAMPLE[]> storage;
    JSAMPLE* first;

    RowBatch(int32_t rows, std::size_t row_bytes)
        : stride(stride_for(row_bytes)),
          storage(std::make_unique_for_overwrite<JSAMPLE[]>(bytes(rows, row_bytes)))
    {
        const auto at = reinterpret_cast<std::uintptr_t>(storage.get());
        first = storage.get() + ((row_skew - at % row_alignment + row_alignment) % row_alignment);
    }

    JSAMPLE* row(int32_t k) const { return first + static_cast<std::size_t>(k) * stride; }

    // A row's bytes rounded up to whole 64-byte steps.
    static std::size_t stride_for(std::size_t row_bytes)
    {
        return (row_bytes + row_alignment - 1) / row_alignment * row_alignment;
    }

    // What a batch takes, for the memory cap too.
    static std::size_t bytes(int32_t rows, std::size_t row_bytes)
    {
        return static_cast<std::size_t>(std::max(rows, 1)) * stride_for(row_bytes) + row_alignment;
    }
};
