// Binary PGM and PPM: the sample rule, the header's forms, and what broken
// and hostile files do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "input/input_stream.h"
#include "input/pixel_rules.h"
#include "input/pnm_source.h"
#include "support/grix_binary.h"
#include "support/image_files.h"
#include "support/jpeg_fixture.h"
#include "support/png_fixture.h"

namespace {

// Nearest 8-bit value of v / maxval, halves rounded up, from the quotient
// and remainder.
unsigned nearest_8bit(unsigned v, unsigned maxval)
{
    const unsigned q = v * 255 / maxval, r = v * 255 % maxval;
    return 2 * r >= maxval ? q + 1 : q;
}

TEST(PnmSamples, EveryValueOfEveryDepthIsTheNearest8BitOne)
{
    for (unsigned maxval : {1u, 2u, 3u, 15u, 100u, 254u, 255u, 256u, 1000u, 4095u, 65534u, 65535u}) {
        for (unsigned v = 0; v <= maxval; ++v)
            ASSERT_EQ(scale_sample(v, maxval), nearest_8bit(v, maxval)) << v << " of " << maxval;
    }
}

// The rows a file gives through the reader itself.
std::vector<unsigned char> decoded(const Bytes& file, int* samples = nullptr)
{
    Bytes copy = file;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    InputStream in(f);
    PnmSource source(in, file[1] == '5' ? ImageFormat::pgm : ImageFormat::ppm);
    source.start();
    std::vector<unsigned char> rows(static_cast<std::size_t>(source.width) * source.height * source.samples);
    for (int y = 0; y < source.height; ++y)
        source.read_row(rows.data() + static_cast<std::size_t>(y) * source.width * source.samples);
    std::fclose(f);
    if (samples)
        *samples = source.samples;
    return rows;
}

TEST(PnmSamples, SixteenBitFileGivesEveryValueByTheRule)
{
    std::vector<unsigned> values(65536);
    for (unsigned v = 0; v < values.size(); ++v)
        values[v] = v;
    int samples = 0;
    const std::vector<unsigned char> rows = decoded(pnm_file(256, 256, 1, values, 65535), &samples);
    EXPECT_EQ(samples, 1);
    for (unsigned v = 0; v < values.size(); ++v)
        ASSERT_EQ(rows[v], (v * 255 + 32767) / 65535) << v;
}

TEST(PnmSamples, ValuesAboveTheMaximumCountAsIt)
{
    EXPECT_EQ(decoded(pnm_file(4, 1, 3, {0, 50, 100, 101, 200, 255, 7, 99, 100, 1, 2, 3}, 100)),
              (std::vector<unsigned char>{0, 128, 255, 255, 255, 255, 18, 252, 255, 3, 5, 8}));
    EXPECT_EQ(decoded(pnm_file(2, 1, 1, {1000, 65535}, 999)), (std::vector<unsigned char>{255, 255}));
}

// Whitespace and comments wherever the header allows them.
TEST(PnmHeader, EveryFormOfTheHeaderReadsTheSamePixels)
{
    const Bytes body = {10, 20, 30, 40, 50, 60};
    const std::vector<unsigned char> expected(body.begin(), body.end());
    for (const std::string header : {"P6\n2 1\n255\n", "P6 2 1 255 ", "P6\t2\t1\t255\t", "P6\r\n2\r\n1\r\n255\r",
                                     "P6#c\n2 1 255\n", "P6\n# a comment\n2 # width\n  1\n#\n255\n",
                                     "P6\n0002 01\n00255\n"}) {
        Bytes file(header.begin(), header.end());
        file.insert(file.end(), body.begin(), body.end());
        EXPECT_EQ(decoded(file), expected) << header;
    }
}

class PnmHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = options;
        args.push_back("--size=4x2");
        args.push_back(dir.write("image", bytes));
        return exec_grix(args, without_terminal());
    }
};

TEST_F(PnmHostile, BrokenHeadersEndTheRunWithOneLine)
{
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"P5\n", "Invalid PGM file: bad header\n"},
        {"P5 4", "Invalid PGM file: bad header\n"},
        {"P6 4 4 x", "Invalid PPM file: bad header\n"},
        {"P6 -4 4 255\n", "Invalid PPM file: bad header\n"},
        {"P6 4 4 255", "Invalid PPM file: bad header\n"},  // nothing ends the maximum
        {"P6 4 4 255#\n", "Invalid PPM file: bad header\n"},
        {"P5 0 4 255\n", "Invalid PGM file: no pixels\n"},
        {"P5 4 0 255\n", "Invalid PGM file: no pixels\n"},
        {"P5 4 4 0\n", "Invalid PGM file: maximum sample value 0\n"},
        {"P5 4 4 65536\n", "Invalid PGM file: bad header\n"},
        {"P5 65536 1 255\n", "Invalid PGM file: bad header\n"},
        {"P5 1 99999999999999999999999 255\n", "Invalid PGM file: bad header\n"},
        {"P5 4x4 255\n", "Invalid PGM file: bad header\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = convert(text(c.bytes));
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_EQ(r.out, "") << c.bytes;
        EXPECT_EQ(r.err, c.message) << c.bytes;
    }
}

// Cut anywhere in the samples, the rows that arrived are drawn and the
// rest is background, after one warning; cut in the header, the file is
// refused.
TEST_F(PnmHostile, CutAtEveryByte)
{
    std::vector<unsigned> white(8 * 4 * 3, 255);
    const Bytes whole = pnm_file(8, 4, 3, white);
    const std::size_t header = whole.size() - white.size();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const RunResult r = convert(part, {"--chars= #"});
        if (cut < header) {
            EXPECT_EQ(r.status, 1) << cut;
            EXPECT_EQ(r.out, "") << cut;
            continue;
        }
        EXPECT_EQ(r.status, 0) << cut;
        EXPECT_EQ(r.err, "Premature end of PPM file\n") << cut;
        // Whole pixels only: those that came white, the others black.
        std::vector<unsigned> arrived(white.size(), 0);
        std::fill_n(arrived.begin(), (cut - header) / 3 * 3, 255);
        EXPECT_EQ(r.out, convert(pnm_file(8, 4, 3, arrived), {"--chars= #"}).out) << cut;
    }
}

// Missing, a pixel is the background the picture is shown on: black on a
// dark one, white on a light one (--invert), blank either way.
TEST_F(PnmHostile, MissingPixelsAreTheBackground)
{
    const Bytes header_only = pnm_file(8, 4, 1, std::vector<unsigned>{});
    for (const char* background : {"--background=dark", "--background=light"}) {
        EXPECT_EQ(convert(header_only, {"--chars= #", background}).out, "    \n    \n") << background;
        EXPECT_EQ(convert(header_only, {"--chars= #", background, "--colors=truecolor"}).out,
                  convert(pnm_file(8, 4, 1, std::vector<unsigned>(32, std::string(background).ends_with("dark") ? 0 : 255)),
                          {"--chars= #", background, "--colors=truecolor"}).out)
            << background;
    }
}

// Nothing past an image's end is lost: the next image on the same stream
// starts right there, whatever the formats (a JPEG's reader keeps what it
// read past its end for the next one).
TEST_F(PnmHostile, ImagesOfEveryFormatFollowEachOtherOnOneStream)
{
    PngOptions gray;
    gray.color_type = 0;
    const Bytes images[] = {
        pnm_file(2, 2, 1, std::vector<unsigned>(4, 0)),
        solid_jpeg(16, 8, 255, 255, 255),
        encode_png(3, 3, std::vector<uint16_t>(9, 255), gray),
        pnm_file(2, 2, 3, std::vector<unsigned>(12, 255)),
        encode_png(2, 2, std::vector<uint16_t>(12, 0)),
        solid_jpeg(8, 8, 0, 0, 0),
    };
    Bytes all;
    std::string expected;
    std::vector<std::string> args = {"--size=4x2", "--chars= #"};
    for (const Bytes& image : images) {
        all.insert(all.end(), image.begin(), image.end());
        expected += convert(image, {"--chars= #"}).out;
        args.push_back("-");
    }
    EXPECT_EQ(expected, "    \n    \n####\n####\n####\n####\n####\n####\n    \n    \n    \n    \n");
    RunOptions run = without_terminal();
    run.input = std::string(all.begin(), all.end());
    const RunResult r = exec_grix(args, run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

}  // namespace
