// Binary PGM and PPM: the sample rule and the header's forms (broken and
// hostile files: tests/driver/format_hostile_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "input/input_stream.h"
#include "input/pixel_rules.h"
#include "input/pnm_source.h"
#include "support/image_files.h"

namespace {

// Nearest 8-bit value of v / maxval, halves rounded up, from the quotient
// and remainder.
unsigned nearest_8bit(unsigned v, unsigned maxval)
{
    // For 50 of 100, 12750 / 100 leaves q = 127 and r = 50; twice r reaches maxval, so the half
    // goes up to 128. The product stays below 2^24 even for 65535 of 65535, so unsigned holds it.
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
    // fmemopen takes a writable buffer and reads from it in place, so the copy has to live until
    // fclose.
    Bytes copy = file;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    InputStream in(f);
    PnmSource source(in, file[1] == '5' ? ImageFormat::pgm : ImageFormat::ppm);
    source.start();
    // The dimensions are taken after start(), which also has to come before the first read_row().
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
    // 256 x 256 pixels hold each 16-bit value once, in order, so rows[v] is the output for v.
    const std::vector<unsigned char> rows = decoded(pnm_file(256, 256, 1, values, 65535), &samples);
    EXPECT_EQ(samples, 1);
    // Adding 32767 before dividing rounds to the nearest: 128 gives 65407 / 65535 = 0, 129 gives
    // 65662 / 65535 = 1. The odd divisor leaves no halves.
    for (unsigned v = 0; v < values.size(); ++v)
        ASSERT_EQ(rows[v], (v * 255 + 32767) / 65535) << v;
}

TEST(PnmSamples, ValuesAboveTheMaximumCountAsIt)
{
    // 50 of 100 is 127.5 and goes up to 128; 101 and 200 are held at 100 and give 255.
    EXPECT_EQ(decoded(pnm_file(4, 1, 3, {0, 50, 100, 101, 200, 255, 7, 99, 100, 1, 2, 3}, 100)),
              (std::vector<unsigned char>{0, 128, 255, 255, 255, 255, 18, 252, 255, 3, 5, 8}));
    EXPECT_EQ(decoded(pnm_file(2, 1, 1, {1000, 65535}, 999)), (std::vector<unsigned char>{255, 255}));
}

// Whitespace and comments wherever the header allows them.
TEST(PnmHeader, EveryFormOfTheHeaderReadsTheSamePixels)
{
    const Bytes body = {10, 20, 30, 40, 50, 60};
    const std::vector<unsigned char> expected(body.begin(), body.end());
    // One whitespace byte ends the header, and the first sample, 10, is itself a newline: a reader
    // that skipped further whitespace after 255 would lose it, also where the header ends in a
    // carriage return.
    for (const std::string header : {"P6\n2 1\n255\n", "P6 2 1 255 ", "P6\t2\t1\t255\t", "P6\r\n2\r\n1\r\n255\r",
                                     "P6#c\n2 1 255\n", "P6\n# a comment\n2 # width\n  1\n#\n255\n",
                                     "P6\n0002 01\n00255\n"}) {
        Bytes file(header.begin(), header.end());
        file.insert(file.end(), body.begin(), body.end());
        EXPECT_EQ(decoded(file), expected) << header;
    }
}

}  // namespace
