// --auto-orient must give exactly what grix gives for the decoded pixels
// turned beforehand: the reference here turns the decoded array itself and
// feeds it to the grid top to bottom as a decoder of the turned image would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "config/command_line.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "grid/char_grid.h"
#include "grid/fit_size.h"
#include "input/convert.h"
#include "input/oriented_rows.h"
#include "output/picture.h"
#include "support/argument_vector.h"
#include "support/capture.h"
#include "support/jpeg_edit.h"
#include "support/jpeg_fixture.h"
#include "support/grid_cells.h"
#include "support/grix_binary.h"
#include "decoded_pixels.h"

namespace {

// The picture as shown, written out pixel by pixel from the definition of
// each orientation: where the stored picture's rows and columns end up.
Pixels turned(const Pixels& p, int orientation)
{
    const bool sideways = orientation >= 5;
    Pixels t{sideways ? p.height : p.width, sideways ? p.width : p.height, p.samples, {}};
    t.data.resize(p.data.size());
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = p.width - 1 - x; break;                            // mirrored
            case 3: sx = p.width - 1 - x; sy = p.height - 1 - y; break;     // half a turn
            case 4: sy = p.height - 1 - y; break;                           // upside down
            case 5: sx = y; sy = x; break;                                  // transposed
            case 6: sx = y; sy = p.height - 1 - x; break;                   // stored a quarter left
            case 7: sx = p.width - 1 - y; sy = p.height - 1 - x; break;     // transverse
            case 8: sx = p.width - 1 - y; sy = x; break;                    // stored a quarter right
            default: break;
            }
            std::memcpy(t.data.data() + (static_cast<std::size_t>(y) * t.width + x) * t.samples, p.at(sx, sy),
                        static_cast<std::size_t>(p.samples));
        }
    return t;
}

// The production path: the decoded rows through the row loop.
void oriented_grid(const Pixels& stored, int orientation, CharGrid* grid)
{
    PixelSource source(stored, orientation);
    source.start();
    auto w = source.width, h = source.height;
    if (orientation_swaps_sides(orientation))
        std::swap(w, h);
    grid_create(grid);
    grid_reset(grid);
    grid_map_columns(grid, w, h, source.samples);
    feed_rows(source, grid);
    grid_average(grid);
}

// Every cell of every line, bit for bit (a line the grid stores elsewhere
// is read where it is stored).
std::string grid_difference(const CharGrid& a, const CharGrid& b)
{
    if (a.columns != b.columns || a.rows != b.rows)
        return "sizes differ";
    for (int32_t line = 0; line < a.rows; ++line)
        if (a.rows_added[line] != b.rows_added[line])
            return "rows added to line " + std::to_string(line);
    for (auto array : {&CharGrid::intensity, &CharGrid::red, &CharGrid::green, &CharGrid::blue}) {
        const std::vector<float> x = grid_cells(a, (a.*array).get()), y = grid_cells(b, (b.*array).get());
        if (x.size() != y.size())
            return "one grid without colours";
        for (std::size_t k = 0; k < x.size(); ++k)
            if (std::memcmp(&x[k], &y[k], sizeof(float)) != 0)
                return "cell " + std::to_string(k % a.columns) + " of line " + std::to_string(k / a.columns);
    }
    return "";
}

// Noise, so that the single-precision sums of a line round differently
// when its rows go in another order; nothing is symmetric.
Bytes noisy_jpeg(int width, int height, int samples)
{
    JpegOptions options;
    options.cmyk = samples == 4;
    return encode_jpeg(
        width, height, samples,
        [&](int x, int y, unsigned char* p) {
            for (int c = 0; c < samples; ++c) {
                unsigned v = static_cast<unsigned>(x * 7919 + y * 104729 + c * 31337 + x * y * 13);
                v ^= v >> 7;
                v *= 2654435761u;
                p[c] = static_cast<unsigned char>((v >> 13) ^ (x * 255 / width));
            }
        },
        options);
}

struct GridCase {
    int width, height, samples;  // the stored picture
    int columns, rows;           // the grid, for the picture as shown
    const char* what;
};

TEST(AutoOrient, EveryOrientationEqualsTheTurnedPixels)
{
    const GridCase cases[] = {
        {61, 47, 3, 5, 3, "reduced, many rows per line"},
        {37, 23, 3, 7, 4, "reduced, odd sizes"},
        {13, 9, 3, 0, 0, "one pixel per cell"},
        {5, 3, 3, 23, 17, "enlarged"},
        {6, 11, 3, 9, 1, "one line"},
        {9, 7, 3, 1, 5, "one column"},
        {9, 1, 3, 4, 3, "one pixel high"},
        {1, 9, 3, 3, 4, "one pixel wide"},
        {11, 7, 1, 3, 4, "gray"},
        {17, 9, 1, 40, 30, "gray enlarged"},
        {10, 6, 4, 4, 3, "four samples"},
    };
    for (const GridCase& c : cases) {
        const Bytes jpeg = noisy_jpeg(c.width, c.height, c.samples);
        const Pixels stored = decode(jpeg);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const Pixels shown = turned(stored, orientation);
            for (int colors = 0; colors <= 1; ++colors) {
                settings = Settings{};
                fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);
                settings.use_colors = colors;
                settings.width = c.columns ? c.columns : shown.width;
                settings.height = c.rows ? c.rows : shown.height;
                CharGrid expected, actual;
                grid_fed_top_to_bottom(shown, &expected);
                oriented_grid(stored, orientation, &actual);
                EXPECT_EQ(grid_difference(actual, expected), "")
                    << c.what << ": " << c.width << "x" << c.height << " orientation " << orientation
                    << (colors ? " colours" : "");
                grid_destroy(&expected);
                grid_destroy(&actual);
            }
        }
    }
}

// APP1 contents with one orientation entry, little-endian.
Bytes exif_block(int orientation)
{
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

Bytes with_markers(int width, int height, std::vector<std::pair<int, Bytes>> markers)
{
    JpegOptions options;
    options.markers = std::move(markers);
    return encode_jpeg(
        width, height, 3,
        [&](int x, int y, unsigned char* p) {
            p[0] = static_cast<unsigned char>(x * 255 / (width - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (height - 1));
            p[2] = static_cast<unsigned char>((x * y * 37) & 0xff);
        },
        options);
}

// Settings may point into the words of the latest parse.
std::optional<ArgumentVector> parsed_words;

void parse(std::vector<std::string> words)
{
    settings = Settings{};
    words.insert(words.begin(), "grix");
    words.push_back("photo.jpg");
    parsed_words.emplace(std::move(words));
    parse_command_line(parsed_words->count(), parsed_words->data());
}

// Whole conversions, sizing and flips included, against the turned pixels
// sized and rendered by the same rules.
TEST(AutoOrient, ConversionIsThatOfTheTurnedPicture)
{
    const std::vector<std::vector<std::string>> option_sets = {
        {"--width=9"}, {"--height=5"}, {"--size=12x7", "--colors"}, {"--width=10", "-x", "-y", "--colors", "--fill"},
        {"--height=6", "-x", "-b"}, {"--width=8", "--html", "--colors", "--clear"}, {"--height=7", "--colors=truecolor", "-y"},
        {"--width=9", "--symbols=half", "--colors=truecolor"}, {"--height=5", "--symbols=braille", "--dither", "-x"},
    };
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Bytes jpeg = with_markers(29, 13, {{JPEG_APP0 + 1, exif_block(orientation)}});
        const Pixels shown = turned(decode(jpeg), orientation);
        const std::string path = dir.write("photo.jpg", jpeg);
        for (const auto& options : option_sets) {
            std::vector<std::string> words = options;
            parse(words);
            fit_output_size(shown.width, shown.height);
            CharGrid grid;
            // Half blocks and braille: a grid of their cells.
            const CellShape shape = cell_shape(settings.symbols);
            settings.width *= shape.across;
            settings.height *= shape.down;
            grid_fed_top_to_bottom(shown, &grid);
            const std::string expected = capture([&](std::FILE* out) { write_picture(&grid, out); });
            grid_destroy(&grid);

            words.push_back("--auto-orient");
            parse(words);
            std::FILE* in = std::fopen(path.c_str(), "rb");
            ASSERT_NE(in, nullptr);
            const std::string actual = capture([&](std::FILE* out) { convert_jpeg(in, out); });
            std::fclose(in);
            EXPECT_EQ(actual, expected) << "orientation " << orientation << ": " << command_line(words);
        }
    }
}

// Where the stored picture's top left corner ends up, for each value; a
// check of the reference's reading of the orientations as much as of grix.
TEST(AutoOrient, CornerLandsWhereEachOrientationPutsIt)
{
    const char* const shown[] = {"", "# \n  \n", " #\n  \n", "  \n #\n", "  \n# \n",
                                 "# \n  \n", " #\n  \n", "  \n #\n", "  \n# \n"};
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        JpegOptions options;
        options.markers = {{JPEG_APP0 + 1, exif_block(orientation)}};
        const Bytes jpeg = encode_jpeg(
            16, 8, 3,
            [](int x, int y, unsigned char* p) { p[0] = p[1] = p[2] = x < 8 && y < 4 ? 255 : 0; }, options);
        const RunResult r =
            exec_grix({"--size=2x2", "--chars= #", "--auto-orient", dir.write("corner.jpg", jpeg)}, without_terminal());
        EXPECT_EQ(r.out, shown[orientation]) << "orientation " << orientation;
    }
}

TEST(AutoOrient, VerboseReportGivesTheShownSize)
{
    TempDir dir;
    const std::string path = dir.write("photo.jpg", with_markers(29, 13, {{JPEG_APP0 + 1, exif_block(6)}}));
    const RunResult turned = exec_grix({"-v", "--width=7", "--auto-orient", path}, without_terminal());
    EXPECT_EQ(turned.status, 0);
    EXPECT_NE(turned.err.find("Source width: 13\nSource height: 29\nSource color components: 3\n"
                              "Output width: 7\nOutput height: 8\n"),
              std::string::npos)
        << turned.err;
    const RunResult stored = exec_grix({"-v", "--width=7", path}, without_terminal());
    EXPECT_NE(stored.err.find("Source width: 29\nSource height: 13\n"), std::string::npos) << stored.err;
}

// --fast-decode sizes the output from the full image: the shown one.
TEST(AutoOrient, FastDecodeSizesTheShownPicture)
{
    TempDir dir;
    const std::string path = dir.write("wide.jpg", with_markers(240, 96, {{JPEG_APP0 + 1, exif_block(8)}}));
    const auto shape = [](const std::string& text) {
        std::string lengths;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lengths += std::to_string(end - start) + " ";
        return lengths;
    };
    const RunResult exact = exec_grix({"--width=6", "--auto-orient", path}, without_terminal());
    const RunResult fast = exec_grix({"--width=6", "--auto-orient", "--fast-decode", "-v", path}, without_terminal());
    EXPECT_EQ(shape(exact.out), "6 6 6 6 6 6 6 6 ");
    EXPECT_EQ(shape(fast.out), shape(exact.out));
    // 96 x 240 shown, 6 columns of at least 4 pixels: decoded at 1/4.
    EXPECT_NE(fast.err.find("Source width: 24\nSource height: 60\n"), std::string::npos) << fast.err;
}

// A band of decoded rows, those of one column of cells, counts against the
// memory cap like the decoder's own buffers. With colours a band is held
// (in one column of cells: the whole image); without them each decoded
// column keeps only its band's sums.
TEST(AutoOrient, HeldBandCountsAgainstTheMemoryCap)
{
    TempDir dir;
    const std::string path = dir.write("big.jpg", with_markers(1000, 700, {{JPEG_APP0 + 1, exif_block(6)}}));
    const RunResult one_column =
        exec_grix({"--size=1x20", "--colors", "--max-memory=1", "--auto-orient", path}, without_terminal());
    EXPECT_EQ(one_column.status, 1);
    EXPECT_EQ(one_column.out, "");
    // 700 rows of 1000 x 3 bytes, and the rest.
    EXPECT_EQ(one_column.err, "Image of 1000x700 pixels needs 3 MiB of memory to decode, more than the 1 MiB allowed; "
                              "--max-memory=MIB raises the limit.\n");
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // its start, then the limit; empty: converts
    } cases[] = {
        {{"--size=1x20", "--colors", "--max-memory=3", "--auto-orient", path}, ""},
        {{"--size=1x20", "--max-memory=1", "--auto-orient", path}, ""},
        // 20 columns of 35 rows or so.
        {{"--width=20", "--colors", "--max-memory=1", "--auto-orient", path}, ""},
        {{"--size=1x20", "--colors", "--max-memory=1", path}, ""},
    };
    for (const auto& c : cases)
        expect_capped_or_converted(exec_grix(c.args, without_terminal()), c.args, c.refusal);
    RunOptions limited = without_terminal();
    limited.env["JPEGMEM"] = "1M";
    EXPECT_EQ(exec_grix({"--size=1x20", "--colors", "--auto-orient", path}, limited).status, 1);
    EXPECT_EQ(exec_grix({"--size=1x20", "--auto-orient", path}, limited).status, 0);
}

// Rows that come bottom to top are kept until their line is complete: with
// few lines that is much of the image, counted against the cap before any
// of it is kept. With colours a row is kept whole: a header claiming
// 65500 x 17000 shown in one line would hold 3.3 GB of rows. Without them
// only its cells' sums are kept.
TEST(AutoOrient, RowsKeptForALineCountAgainstTheMemoryCap)
{
    TempDir dir;
    Bytes claim = with_frame(with_markers(64, 32, {{JPEG_APP0 + 1, exif_block(3)}}), 65500, 17000);
    claim.resize(segment_end(claim, 0xda) + 8);
    const std::string huge = dir.write("huge.jpg", claim);
    claim = with_frame(with_markers(64, 32, {{JPEG_APP0 + 1, exif_block(4)}}), 65500, 17000);
    claim.resize(segment_end(claim, 0xda) + 8);
    const std::string huge_mirrored = dir.write("huge-4.jpg", claim);
    // 1000 x 700: all 700 rows of 3000 bytes for one line, 2 MiB.
    const std::string photo = dir.write("photo.jpg", with_markers(1000, 700, {{JPEG_APP0 + 1, exif_block(3)}}));
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // its start, then the limit; empty: converts
    } cases[] = {
        {{"--size=1x1", "--colors", "--max-memory=10", "--auto-orient", huge}, "Image of 65500x17000 pixels needs 3"},
        {{"--size=1x1", "--colors", "--auto-orient", huge_mirrored}, "Image of 65500x17000 pixels needs 3"},
        {{"--size=20x1", "--colors", "--max-memory=2", "--auto-orient", photo},
         "Image of 1000x700 pixels needs 3 MiB of memory to decode, more than the 2"},
        {{"--size=20x1", "--colors", "--max-memory=3", "--auto-orient", photo}, ""},
        // 700 rows of 20 sums.
        {{"--size=20x1", "--max-memory=1", "--auto-orient", photo}, ""},
        // Many lines keep a few rows each; without turning, none are kept.
        {{"--size=20x350", "--colors", "--max-memory=1", "--auto-orient", photo}, ""},
        {{"--size=20x1", "--colors", "--max-memory=1", photo}, ""},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix(c.args, without_terminal());
        expect_capped_or_converted(r, c.args, c.refusal);
    }
}

// The count of rows kept for bottom-to-top lines is a bound: never below
// what the feed keeps (a deque that grows by a row per row and is cut back
// to one row once a line is complete), and not far above it.
TEST(AutoOrient, RowsKeptBottomUpStayWithinTheirCount)
{
    for (const int height : {2, 3, 7, 10, 100, 699, 700, 1001, 4096, 17000, 65500}) {
        for (const int lines : {1, 2, 3, 5, 7, 24, 99, 100, 350, 699, 700, 1000, 3000}) {
            settings = Settings{};
            settings.width = 1;
            settings.height = lines;
            CharGrid grid;
            grid_create(&grid);
            grid_reset(&grid);
            grid_map_columns(&grid, 1, height, 1);
            std::size_t kept = 0, most = 0;
            for (int32_t r = height - 1; r >= 0; --r) {
                most = std::max(most, ++kept);
                const int32_t first_line = r == 0 ? 0 : grid_row_target(&grid, r - 1, height) + 1;
                if (first_line <= grid_row_target(&grid, r, height))
                    kept = 1;
            }
            grid_destroy(&grid);
            const uint64_t counted = bottom_up_rows(height, lines);
            EXPECT_GE(counted, most) << height << " rows in " << lines << " lines";
            // The first and last lines take half as many rows as the
            // others: with two lines the count is twice what is kept.
            EXPECT_LE(counted, (lines == 2 ? 2 * most : most) + 3) << height << " rows in " << lines << " lines";
        }
    }
}

// Blocks that must leave the picture as stored, whatever else they hold.
TEST(AutoOrient, UnusableExifIsIgnored)
{
    Bytes truncated = exif_block(6);
    truncated.resize(20);
    Bytes bad_type = exif_block(6);
    bad_type[18] = 4;
    Bytes wild_offset = exif_block(6);
    wild_offset[13] = 0xff;
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    struct Case {
        const char* what;
        std::vector<std::pair<int, Bytes>> markers;
        int orientation;  // the one that must be applied
    } cases[] = {
        {"no marker", {}, 1},
        {"value 9", {{JPEG_APP0 + 1, exif_block(9)}}, 1},
        {"value 0", {{JPEG_APP0 + 1, exif_block(0)}}, 1},
        {"truncated", {{JPEG_APP0 + 1, truncated}}, 1},
        {"wrong type", {{JPEG_APP0 + 1, bad_type}}, 1},
        {"directory out of range", {{JPEG_APP0 + 1, wild_offset}}, 1},
        {"in another APP marker", {{JPEG_APP0 + 2, exif_block(6)}}, 1},
        {"after an XMP block", {{JPEG_APP0 + 1, xmp}, {JPEG_APP0 + 1, exif_block(6)}}, 6},
        {"the first Exif block counts", {{JPEG_APP0 + 1, exif_block(3)}, {JPEG_APP0 + 1, exif_block(6)}}, 3},
        {"after a block shorter than the name", {{JPEG_APP0 + 1, {'E', 'x', 'i'}}, {JPEG_APP0 + 1, exif_block(6)}}, 6},
        {"after an empty block", {{JPEG_APP0 + 1, {}}, {JPEG_APP0 + 1, exif_block(6)}}, 6},
        // A block of the name and fewer bytes is skipped; one of the whole
        // name is the first Exif block, however short, and the later one
        // is not read.
        {"after a block of 5 bytes", {{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0}}, {JPEG_APP0 + 1, exif_block(6)}}, 6},
        {"after a block of the name alone", {{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0}}, {JPEG_APP0 + 1, exif_block(6)}}, 1},
        {"after a block of 7 bytes", {{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0, 'M'}}, {JPEG_APP0 + 1, exif_block(6)}}, 1},
        {"after a block of 8 bytes", {{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}}, {JPEG_APP0 + 1, exif_block(6)}}, 1},
        {"after 6 bytes of another name", {{JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 1}}, {JPEG_APP0 + 1, exif_block(6)}}, 6},
        {"after a cut Exif block", {{JPEG_APP0 + 1, truncated}, {JPEG_APP0 + 1, exif_block(6)}}, 1},
    };
    TempDir dir;
    const std::string plain = dir.write("plain.jpg", with_markers(29, 13, {}));
    const std::string half_turn = dir.write("half.jpg", with_markers(29, 13, {{JPEG_APP0 + 1, exif_block(3)}}));
    const std::string quarter = dir.write("quarter.jpg", with_markers(29, 13, {{JPEG_APP0 + 1, exif_block(6)}}));
    const std::vector<std::string> options = {"--width=11", "--colors", "--auto-orient"};
    const auto convert = [&](const std::string& file, bool orient) {
        std::vector<std::string> args(options.begin(), options.end() - (orient ? 0 : 1));
        args.push_back(file);
        return exec_grix(args, without_terminal()).out;
    };
    const std::string as_stored = convert(plain, false);
    const std::string by_orientation[] = {"", as_stored, "", convert(half_turn, true), "", "", convert(quarter, true)};
    ASSERT_NE(by_orientation[3], as_stored);
    ASSERT_NE(by_orientation[6], as_stored);
    for (const Case& c : cases) {
        const std::string file = dir.write("case.jpg", with_markers(29, 13, c.markers));
        EXPECT_EQ(convert(file, true), by_orientation[c.orientation]) << c.what;
        // Without the option every EXIF block is left alone.
        EXPECT_EQ(convert(file, false), as_stored) << c.what << ", without --auto-orient";
    }
}

// Stored in a list that each new block was appended to by walking it, a
// header of many APP1 blocks took quadratic time: 2.5 million empty ones
// (10 MB) kept the header reader busy for longer than anyone waits.
TEST(AutoOrient, HeaderOfManyApp1BlocksReadInOnePass)
{
    std::vector<std::pair<int, Bytes>> markers(300000, {JPEG_APP0 + 1, Bytes{}});
    markers.push_back({JPEG_APP0 + 1, exif_block(6)});
    TempDir dir;
    const std::string many = dir.write("many.jpg", with_markers(29, 13, markers));
    const std::string one = dir.write("one.jpg", with_markers(29, 13, {{JPEG_APP0 + 1, exif_block(6)}}));
    const RunResult r = exec_grix({"--width=9", "--auto-orient", many}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, exec_grix({"--width=9", "--auto-orient", one}, without_terminal()).out);
}

}  // namespace
