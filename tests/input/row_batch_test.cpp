#include "input/row_batch.h"

#include <cstdint>

#include <gtest/gtest.h>

// Every row of a batch lies off the 16- and 32-byte boundaries the JPEG
// decoder writes around the caches, inside the storage, apart from the
// next one, whatever the row's length and however many rows.
TEST(RowBatch, RowsLieOffTheDecodersBoundariesAndApart)
{
    static_assert(RowBatch::row_skew % 16 != 0 && RowBatch::row_alignment % 32 == 0);
    for (const std::size_t row_bytes : {std::size_t{1}, std::size_t{3}, std::size_t{48}, std::size_t{1536},
                                        std::size_t{7680}, std::size_t{12345}, std::size_t{16920}}) {
        for (const int32_t count : {1, 2, 15, 16}) {
            const RowBatch batch(count, row_bytes);
            const JSAMPLE* const end = batch.storage.get() + RowBatch::bytes(count, row_bytes);
            for (int32_t k = 0; k < count; ++k) {
                SCOPED_TRACE(testing::Message() << row_bytes << " bytes, row " << k << " of " << count);
                const auto at = reinterpret_cast<std::uintptr_t>(batch.row(k));
                EXPECT_EQ(at % RowBatch::row_alignment, RowBatch::row_skew);
                EXPECT_GE(batch.row(k), batch.storage.get());
                EXPECT_LE(batch.row(k) + row_bytes, end);
                if (k > 0) {
                    EXPECT_GE(batch.row(k) - batch.row(k - 1), static_cast<std::ptrdiff_t>(row_bytes));
                }
            }
        }
    }
}
