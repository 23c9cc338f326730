// GIF: the first image on the logical screen, transparency, interlacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "input/convert.h"
#include "input/input_stream.h"
#include "support/gif_fixture.h"
#include "support/image_files.h"
#include "source_rows.h"

namespace {

const std::vector<unsigned char> four_colours = {10, 20, 30, 200, 100, 50, 255, 255, 255, 0, 128, 0};

class GifRules : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

// The first image sits at its offset on the screen; what it leaves
// uncovered, and its transparent pixels, are the background.
TEST_F(GifRules, FirstImageOnTheScreen)
{
    GifFrame first{2, 1, 2, 2, {0, 1, 2, 3}, {}, 3, false};
    GifFrame second{0, 0, 5, 3, std::vector<unsigned char>(15, 1), {}, -1, false};
    const Bytes gif = encode_gif(5, 3, four_colours, {first, second});
    for (int invert : {1, 0}) {
        settings.invert = invert;
        const unsigned char b = invert ? 0 : 255;
        const SourceRows r = rows_of(gif);
        ASSERT_EQ(r.width, 5);
        ASSERT_EQ(r.height, 3);
        ASSERT_EQ(r.samples, 3);
        const std::vector<unsigned char> expected = {
            b, b, b, b, b, b, b,  b,  b,  b,   b,   b,  b, b, b,  // row 0: above the image
            b, b, b, b, b, b, 10, 20, 30, 200, 100, 50, b, b, b,  // row 1
            b, b, b, b, b, b, 255, 255, 255, b, b, b,    b, b, b,  // row 2: index 3 transparent
        };
        EXPECT_EQ(r.data, expected) << "invert " << invert;
    }
}

TEST_F(GifRules, InterlacedRowsComeInDisplayOrderAndLocalTablesCount)
{
    std::vector<unsigned char> indices(7 * 19);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<unsigned char>((i * 7 + i / 7) % 4);
    const GifFrame plain{0, 0, 7, 19, indices, {}, -1, false};
    GifFrame interlaced = plain;
    interlaced.interlaced = true;
    EXPECT_EQ(rows_of(encode_gif(7, 19, four_colours, {interlaced})).data,
              rows_of(encode_gif(7, 19, four_colours, {plain})).data);
    // The same pixels as a PPM.
    std::vector<unsigned> samples;
    for (unsigned char i : indices)
        samples.insert(samples.end(), {four_colours[i * 3u], four_colours[i * 3u + 1], four_colours[i * 3u + 2]});
    EXPECT_EQ(rows_of(encode_gif(7, 19, four_colours, {plain})).data, rows_of(pnm_file(7, 19, 3, samples)).data);
    // A local table replaces the global one.
    GifFrame local{0, 0, 2, 1, {0, 1}, {1, 2, 3, 4, 5, 6}, -1, false};
    EXPECT_EQ(rows_of(encode_gif(2, 1, four_colours, {local})).data, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
}

// The rows each read into a buffer of its own size and one guard byte
// after it, which must come back unchanged.
std::vector<std::vector<unsigned char>> guarded_rows(Bytes file)
{
    std::vector<std::vector<unsigned char>> rows;
    std::FILE* f = fmemopen(file.data(), file.size(), "rb");
    {
        InputStream in(f);
        const auto source = open_source(in);
        source->start();
        for (int y = 0; y < source->height; ++y) {
            std::vector<unsigned char> row(static_cast<std::size_t>(source->width) * 3 + 1, 0x5a);
            source->read_row(row.data());
            EXPECT_EQ(row.back(), 0x5a) << "past row " << y;
            row.pop_back();
            rows.push_back(row);
        }
        source->finish();
    }
    std::fclose(f);
    return rows;
}

// Each row against the plain rule, pixel by pixel, on images of every
// width at every offset, some reaching past the screen's right edge or
// ending on it.
TEST_F(GifRules, RowsAreThePlainRuleWhereverTheImageSits)
{
    const int screen_width = 9, screen_height = 3, transparent = 2;
    for (int invert : {1, 0}) {
        settings.invert = invert;
        const unsigned char bg = invert ? 0 : 255;
        for (int left = 0; left <= screen_width; ++left)
            for (int image_width = 1; image_width <= screen_width + 2 - left; ++image_width) {
                std::vector<unsigned char> indices(static_cast<std::size_t>(image_width) * 2);
                for (std::size_t i = 0; i < indices.size(); ++i)
                    indices[i] = static_cast<unsigned char>((i * 5 + static_cast<std::size_t>(left)) % 4);
                const GifFrame frame{left, 1, image_width, 2, indices, {}, transparent, false};
                const auto rows = guarded_rows(encode_gif(screen_width, screen_height, four_colours, {frame}));
                ASSERT_EQ(rows.size(), std::size_t{screen_height});
                for (int y = 0; y < screen_height; ++y)
                    for (int x = 0; x < screen_width; ++x) {
                        const bool covered = y >= 1 && x >= left && x < left + image_width;
                        const unsigned index =
                            covered ? indices[static_cast<std::size_t>((y - 1) * image_width + x - left)] : transparent;
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(rows[y][static_cast<std::size_t>(x) * 3 + c],
                                      index == transparent ? bg : four_colours[index * 3 + c])
                                << "left " << left << ", width " << image_width << ", row " << y << ", x " << x;
                    }
            }
    }
}

}  // namespace
