#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/char_grid.h"
#include "input/convert.h"
#include "output/picture.h"
#include "support/capture.h"
#include "support/jpeg_fixture.h"
#include "support/progress_bar.h"
#include "support/temp_dir.h"
#include "decoded_pixels.h"

namespace {

// The picture of `jpeg` with its decoded rows given to the grid one by one.
std::string row_by_row_picture(const Bytes& jpeg)
{
    CharGrid grid;
    grid_fed_top_to_bottom(decode(jpeg), &grid);
    const std::string text = capture([&](std::FILE* out) { write_picture(&grid, out); });
    grid_destroy(&grid);
    return text;
}

// Rows reach the grid a batch at a time (16 rows, fewer for rows too wide
// for 256 KiB): the picture must be the one fed row by row, at the ends of
// batches, for a last batch cut short and for an image of one row.
TEST(ConvertJpeg, BatchesOfRowsGiveThePictureOfSingleRows)
{
    const struct {
        int width, height, components, columns, rows;
    } cases[] = {
        {40, 1, 3, 9, 4},      // one row spread over every line
        {40, 16, 3, 9, 5},     // one whole batch
        {40, 17, 3, 9, 17},    // a batch and one row, a line each
        {40, 47, 3, 7, 6},     // a last batch of 15
        {33, 50, 1, 60, 90},   // enlarged both ways
        {6000, 31, 3, 11, 7},  // 18000-byte rows: batches of 14
        {20000, 9, 1, 5, 3},   // batches of 13
    };
    for (const auto& c : cases) {
        const Bytes jpeg = encode_jpeg(c.width, c.height, c.components, [&](int x, int y, unsigned char* p) {
            for (int k = 0; k < c.components; ++k)
                p[k] = static_cast<unsigned char>((x * 37 + y * 91 + k * 53 + x * y) % 251);
        });
        settings = Settings{};
        settings.width = c.columns;
        settings.height = c.rows;
        settings.derive_width = settings.derive_height = 1;  // both given, as by --size
        settings.use_colors = 1;
        settings.term_mode = TERM_NONE;
        fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);
        const std::string expected = row_by_row_picture(jpeg);

        TempDir dir;
        std::FILE* in = std::fopen(dir.write("image.jpg", jpeg).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        const std::string picture = capture([&](std::FILE* out) { convert_jpeg(in, out); });
        std::fclose(in);
        EXPECT_EQ(picture, expected) << c.width << "x" << c.height;
        EXPECT_FALSE(picture.empty());
    }
}

// The picture is written to standard error itself, which is unbuffered, so
// the captured text shows the true order of everything convert_jpeg wrote.
TEST(ConvertJpeg, PictureComesOnlyAfterTheLastProgressBar)
{
    settings = Settings{};
    settings.verbose = 1;
    settings.border = 1;
    settings.width = 3;
    settings.derive_height = 2;
    settings.term_mode = TERM_NONE;
    fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);

    TempDir dir;
    std::FILE* in = std::fopen(dir.write("white.jpg", gray_jpeg(6, 2, 255)).c_str(), "rb");
    ASSERT_NE(in, nullptr);

    const std::string text = stderr_of([&] { convert_jpeg(in, stderr); });
    std::fclose(in);

    EXPECT_EQ(text,
              "Source width: 6\n"
              "Source height: 2\n"
              "Source color components: 1\n"
              "Output width: 3\n"
              "Output height: 1\n"
              "Output palette (23 chars): '   ...',;:clodxkO0KXNWM'\n" +
                  progress_bar(27) + progress_bar(54) + "\n+---+\n|MMM|\n+---+\n");
}

}  // namespace
