/*
 * Checks what the diagnostics write to standard error: the dimension report and the progress bar.
 * A fake decoder supplies the source size and the current row, so no JPEG is decoded, and
 * stderr_of catches the text at the descriptor. The report also reads the global settings, which
 * its test resets itself as there is no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "output/progress.h"
#include "support/capture.h"
#include "support/fake_decoder.h"
#include "support/progress_bar.h"

namespace {

TEST(ReportDimensions, SixLines)
{
    settings = Settings{};
    settings.width = 64;
    settings.height = 24;
    // The source lines come from this object and the output lines from the settings, so the two
    // sizes differ to show a mix-up.
    const jpeg_decompress_struct colour = fake_decoder(640, 480, 3);
    EXPECT_EQ(stderr_of([&] { report_dimensions(&colour); }),
              "Source width: 640\n"
              "Source height: 480\n"
              "Source color components: 3\n"
              "Output width: 64\n"
              "Output height: 24\n"
              "Output palette (23 chars): '   ...',;:clodxkO0KXNWM'\n");

    // The second report uses a shorter palette, so the count must follow the string now held, not
    // the default's 23.
    std::strcpy(settings.palette, "ab");
    settings.width = 3;
    settings.height = 1;
    const jpeg_decompress_struct gray = fake_decoder(5, 4, 1);
    EXPECT_EQ(stderr_of([&] { report_dimensions(&gray); }),
              "Source width: 5\n"
              "Source height: 4\n"
              "Source color components: 1\n"
              "Output width: 3\n"
              "Output height: 1\n"
              "Output palette (2 chars): 'ab'\n");
}

TEST(ShowProgress, FilledPositions)
{
    // The bar has 54 positions, filled by scanline / height and rounded to the nearest, halves up:
    // 1 of 4 gives 13.5 and so 14, 3 of 4 gives 40.5 and so 41, and 1 of 200 gives 0.27 and so 0.
    const struct {
        int height, scanline, filled;
    } cases[] = {
        {1, 1, 54}, {200, 1, 0}, {200, 100, 27}, {200, 200, 54}, {4, 1, 14}, {4, 3, 41},
    };
    for (const auto& c : cases) {
        jpeg_decompress_struct cinfo = fake_decoder(10, c.height, 3);
        cinfo.output_scanline = static_cast<JDIMENSION>(c.scanline);
        EXPECT_EQ(stderr_of([&] { show_progress(&cinfo); }), progress_bar(c.filled))
            << "row " << c.scanline << " of " << c.height;
    }
}

TEST(ShowProgress, NeverPastTheEndAndEndsFull)
{
    // Includes images with fewer rows than the bar has positions, where it jumps, and with more,
    // where several rows share a length; 53 and 55 lie on either side of 54.
    for (int height : {3, 7, 53, 55, 109, 1000, 65500}) {
        jpeg_decompress_struct cinfo = fake_decoder(10, height, 1);
        // All rows go into one capture, which is cut into single bars below.
        const std::string bars = stderr_of([&] {
            for (int row = 1; row <= height; ++row) {
                cinfo.output_scanline = static_cast<JDIMENSION>(row);
                show_progress(&cinfo);
            }
        });
        const std::size_t one = progress_bar(0).size();
        // The cutting relies on bars of equal size, so a wrong total must stop the test here.
        ASSERT_EQ(bars.size(), one * static_cast<std::size_t>(height)) << "height " << height;
        long previous = 0;
        for (std::size_t at = 0; at < bars.size(); at += one) {
            const long filled = std::count(bars.begin() + static_cast<long>(at),
                                           bars.begin() + static_cast<long>(at + one), '#');
            ASSERT_LE(filled, 54) << "height " << height;
            // The bar may stand still from one row to the next but must not shrink.
            ASSERT_GE(filled, previous) << "height " << height;
            previous = filled;
        }
        EXPECT_EQ(bars.substr(bars.size() - one), progress_bar(54)) << "height " << height;
    }
}

}  // namespace
