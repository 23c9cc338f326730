// GIF: the first image on the logical screen, transparency, interlacing,
// and what broken and hostile files do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/gif_fixture.h"
#include "support/grix_binary.h"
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

class GifHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, std::vector<std::string> options = {})
    {
        options.push_back("--size=4x2");
        options.push_back(dir.write("image", bytes));
        return exec_grix(options, without_terminal());
    }
};

// Cut anywhere: before the first image's data the file is refused in one
// line; from there the rows that arrived are drawn after one warning.
TEST_F(GifHostile, CutAtEveryByte)
{
    for (const bool interlaced : {false, true}) {
        std::vector<unsigned char> indices(16 * 8);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<unsigned char>(i * 2654435761u >> 30);
        const GifFrame frame{0, 0, 16, 8, indices, {}, -1, interlaced};
        const Bytes whole = encode_gif(16, 8, four_colours, {frame, frame});
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(part);
            const std::string where = std::string(interlaced ? "interlaced, " : "") + "cut at " + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "Premature end of GIF file\n") << where;
                EXPECT_EQ(r.out.size(), 10u) << where;
            } else {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
                // Before its signature is whole, it is no GIF yet.
                if (cut >= 6) {
                    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << where << ": " << r.err;
                }
            }
            // Once the first image's data has started, the picture is drawn.
            if (cut >= 13 + 12 + 10 + 2) {
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            }
        }
    }
}

TEST_F(GifHostile, BrokenFilesEndWithOneLine)
{
    const Bytes good = encode_gif(4, 4, four_colours, {GifFrame{0, 0, 4, 4, std::vector<unsigned char>(16, 1), {}, -1, false}});
    Bytes code_size = good;
    code_size[13 + 12 + 10] = 12;  // an LZW minimum code size beyond any table
    const Bytes no_image = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, ';'};
    // The global table's flag cleared and the table taken out.
    Bytes no_table = good;
    no_table[10] = static_cast<unsigned char>(no_table[10] & 0x7f);
    no_table.erase(no_table.begin() + 13, no_table.begin() + 13 + 12);
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"code size", code_size, nullptr},
        {"no image", no_image, "Invalid GIF file: no image\n"},
        {"no colour table", no_table, "Invalid GIF file: no colour table\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = convert(c.bytes);
        EXPECT_EQ(r.signal, 0) << c.name;
        if (c.message) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, c.message) << c.name;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_TRUE(r.status == 1 ? r.out.empty() : r.out.size() == 10u) << c.name;
    }
}

// Indices past the table's end are black; an image reaching past the
// screen is cut at its edge.
TEST_F(GifHostile, IndicesPastTheTableAndImagesPastTheScreen)
{
    settings = Settings{};
    const GifFrame frame{3, 1, 4, 2, {7, 200, 0, 1, 1, 1, 1, 1}, {}, -1, false};
    // Written with a table of 256 entries, then cut to its first two: the
    // data still holds indices up to 200.
    Bytes gif = encode_gif(5, 3, std::vector<unsigned char>(768, 255), {frame});
    gif[10] = static_cast<unsigned char>(gif[10] & ~7);
    gif.erase(gif.begin() + 13 + 6, gif.begin() + 13 + 768);
    const SourceRows r = rows_of(gif);
    const std::vector<unsigned char> expected = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,  // indices 7 and 200
        0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255,
    };
    EXPECT_EQ(r.data, expected);
}

}  // namespace
