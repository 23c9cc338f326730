// PNG: every rule from stored samples to the grid's 8-bit ones, checked
// against plain references, and what broken and hostile files do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "config/settings.h"
#include "input/pixel_rules.h"
#include "support/grix_binary.h"
#include "support/png_fixture.h"
#include "source_rows.h"

namespace {

// c over bg at alpha a, the nearest 8-bit value, halves up, from the exact
// quotient and remainder.
unsigned char over(unsigned c, unsigned a, unsigned bg)
{
    const unsigned n = c * a + bg * (255 - a);
    return static_cast<unsigned char>(n / 255 + (2 * (n % 255) >= 255 ? 1 : 0));
}

std::vector<uint16_t> counting(std::size_t count, unsigned modulo)
{
    std::vector<uint16_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint16_t>(i % modulo);
    return v;
}

class PngRules : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

TEST_F(PngRules, AlphaRuleForEveryPairOnBothBackgrounds)
{
    for (unsigned bg : {0u, 255u})
        for (unsigned c = 0; c < 256; ++c)
            for (unsigned a = 0; a < 256; ++a)
                ASSERT_EQ(composite(c, a, bg), over(c, a, bg)) << c << " " << a << " " << bg;
    // And through the reader: gray + alpha holding every pair.
    std::vector<uint16_t> pairs;
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned a = 0; a < 256; ++a)
            pairs.insert(pairs.end(), {static_cast<uint16_t>(c), static_cast<uint16_t>(a)});
    PngOptions gray_alpha;
    gray_alpha.color_type = 4;
    const Bytes png = encode_png(256, 256, pairs, gray_alpha);
    for (int invert : {1, 0}) {
        settings.invert = invert;
        const SourceRows r = rows_of(png);
        ASSERT_EQ(r.samples, 1);
        for (unsigned i = 0; i < 65536; ++i)
            ASSERT_EQ(r.data[i], over(i >> 8, i & 255, invert ? 0 : 255)) << i << " invert " << invert;
    }
}

TEST_F(PngRules, SixteenBitSamplesAreTheNearest8BitValues)
{
    PngOptions gray16;
    gray16.color_type = 0;
    gray16.bit_depth = 16;
    const SourceRows r = rows_of(encode_png(256, 256, counting(65536, 65536), gray16));
    ASSERT_EQ(r.samples, 1);
    for (unsigned v = 0; v < 65536; ++v) {
        const unsigned q = v * 255 / 65535, rest = v * 255 % 65535;
        ASSERT_EQ(r.data[v], q + (2 * rest >= 65535 ? 1 : 0)) << v;
    }
    // RGBA at 16 bits: the colour and the alpha each scaled, then composited.
    PngOptions rgba16;
    rgba16.color_type = 6;
    rgba16.bit_depth = 16;
    const SourceRows c = rows_of(encode_png(2, 1, {65535, 257, 0, 32896, 1000, 2000, 3000, 65535}, rgba16));
    EXPECT_EQ(c.data, (std::vector<unsigned char>{over(255, 128, 0), over(1, 128, 0), 0, 4, 8, 12}));
}

TEST_F(PngRules, LowBitGrayIsExact)
{
    for (int bits : {1, 2, 4}) {
        const unsigned most = (1u << bits) - 1;
        PngOptions gray;
        gray.color_type = 0;
        gray.bit_depth = bits;
        const SourceRows r = rows_of(encode_png(16, 1, counting(16, most + 1), gray));
        ASSERT_EQ(r.samples, 1);
        for (unsigned x = 0; x < 16; ++x)
            EXPECT_EQ(r.data[x] * most, (x % (most + 1)) * 255) << bits << " bits, " << x;
    }
}

TEST_F(PngRules, PaletteWithAlphaAndSingleTransparentColours)
{
    PngOptions palette;
    palette.color_type = 3;
    palette.palette = {255, 0, 0, 0, 255, 0, 10, 20, 30};
    palette.palette_alpha = {0, 128};  // the third entry is opaque
    settings.invert = 1;
    EXPECT_EQ(rows_of(encode_png(3, 1, {0, 1, 2}, palette)).data,
              (std::vector<unsigned char>{0, 0, 0, 0, over(255, 128, 0), 0, 10, 20, 30}));
    settings.invert = 0;
    EXPECT_EQ(rows_of(encode_png(3, 1, {0, 1, 2}, palette)).data,
              (std::vector<unsigned char>{255, 255, 255, over(0, 128, 255), 255, over(0, 128, 255), 10, 20, 30}));

    // A transparent colour is compared at the stored depth: 0x1234 is
    // transparent, 0x1235 (the same 8-bit value) is not.
    settings.invert = 0;
    PngOptions gray16;
    gray16.color_type = 0;
    gray16.bit_depth = 16;
    gray16.transparent = std::vector<uint16_t>{0x1234};
    const SourceRows g = rows_of(encode_png(2, 1, {0x1234, 0x1235}, gray16));
    EXPECT_EQ(g.samples, 1);
    EXPECT_EQ(g.data, (std::vector<unsigned char>{255, scale_sample(0x1235, 65535)}));
    PngOptions rgb;
    rgb.transparent = std::vector<uint16_t>{1, 2, 3};
    EXPECT_EQ(rows_of(encode_png(2, 1, {1, 2, 3, 1, 2, 4}, rgb)).data,
              (std::vector<unsigned char>{255, 255, 255, 1, 2, 4}));
    PngOptions gray2;
    gray2.color_type = 0;
    gray2.bit_depth = 2;
    gray2.transparent = std::vector<uint16_t>{2};
    EXPECT_EQ(rows_of(encode_png(4, 1, {0, 1, 2, 3}, gray2)).data, (std::vector<unsigned char>{0, 85, 255, 255}));
}

// Interlaced or not, the same pixels are the same rows; the EXIF
// orientation of an eXIf chunk counts with --auto-orient only.
TEST_F(PngRules, InterlacingAndOrientationChunk)
{
    std::vector<uint16_t> noise(37 * 23 * 3);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint16_t>((i * 2654435761u) >> 24);
    PngOptions plain, interlaced;
    interlaced.interlaced = true;
    EXPECT_EQ(rows_of(encode_png(37, 23, noise, interlaced)).data, rows_of(encode_png(37, 23, noise, plain)).data);

    PngOptions oriented;
    oriented.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const Bytes png = encode_png(37, 23, noise, oriented);
    EXPECT_EQ(rows_of(png).orientation, 1);
    settings.auto_orient = 1;
    EXPECT_EQ(rows_of(png).orientation, 6);
}

class PngHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes, std::vector<std::string> options = {})
    {
        options.push_back("--size=4x2");
        options.push_back(dir.write("image", bytes));
        return exec_grix(options, without_terminal());
    }
};

std::vector<uint16_t> white(int width, int height, int channels)
{
    return std::vector<uint16_t>(static_cast<std::size_t>(width) * height * channels, 255);
}

// Cut at every chunk boundary and a few bytes around it: before the image
// data the file is refused in one line; from there on the rows that
// arrived are drawn after one warning, the rest as background.
TEST_F(PngHostile, CutAtEveryChunkBoundary)
{
    for (const bool interlaced : {false, true}) {
        PngOptions options;
        options.interlaced = interlaced;
        options.chunks_before_data = {{"tEXt", Bytes{'a', 0, 'b'}}};
        const Bytes whole = encode_png(16, 8, white(16, 8, 3), options);
        const std::vector<std::size_t> starts = png_chunk_starts(whole);
        const std::size_t data_start = starts[starts.size() - 2];  // the one IDAT
        std::vector<std::size_t> cuts = {0, 3, 8};
        for (std::size_t start : starts)
            for (std::size_t at : {start - 1, start, start + 4, start + 9})
                if (at < whole.size())
                    cuts.push_back(at);
        for (std::size_t cut = data_start + 8; cut < starts.back(); cut += 7)
            cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const RunResult r = convert(part, {"--chars= #"});
            const std::string where = std::string(interlaced ? "interlaced, " : "") + "cut at " + std::to_string(cut);
            ASSERT_EQ(r.signal, 0) << where;
            if (cut < 8) {
                // Not a PNG before its signature is whole.
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
            } else if (cut < data_start + 8) {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_EQ(r.out, "") << where;
                EXPECT_EQ(r.err.rfind("Invalid PNG file: ", 0), 0u) << where << ": " << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.err, "Premature end of PNG file\n") << where;
                EXPECT_EQ(r.out.size(), 10u) << where;
            }
        }
    }
}

Bytes deflated(std::size_t zeros)
{
    const std::vector<unsigned char> raw(zeros, 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

TEST_F(PngHostile, DamagedAndHugeFilesEndWithOneLine)
{
    const Bytes good = encode_png(4, 4, white(4, 4, 3));
    Bytes bad_crc = good;
    bad_crc[8 + 8 + 13] ^= 1;  // the header's checksum
    Bytes bad_data = good;
    const std::size_t data = png_chunk_starts(good)[1];
    bad_data[data + 8] ^= 0xff;  // the zlib header
    bad_data = Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(data));
    const Bytes garbage = png_chunk("IDAT", Bytes{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff});
    bad_data.insert(bad_data.end(), garbage.begin(), garbage.end());
    Bytes huge = good;
    huge[16] = 0x7f;  // width 2^31 - 256 + 4
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"header checksum", bad_crc}, {"image data", bad_data}, {"huge width", huge}};
    for (const auto& c : cases) {
        const RunResult r = convert(c.bytes);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind("Invalid PNG file: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
}

// Compressed text and profiles are skipped unread: a bomb in them changes
// nothing.
TEST_F(PngHostile, CompressedChunksAreSkipped)
{
    const Bytes bomb = deflated(std::size_t{64} << 20);
    Bytes text = {'k', 0, 0};
    text.insert(text.end(), bomb.begin(), bomb.end());
    Bytes profile = {'p', 0, 0};
    profile.insert(profile.end(), bomb.begin(), bomb.end());
    PngOptions chunks;
    chunks.chunks_before_data = {{"zTXt", text}, {"iCCP", profile}, {"abCd", Bytes(100, 7)}};
    const RunResult r = convert(encode_png(4, 4, white(4, 4, 3), chunks));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, convert(encode_png(4, 4, white(4, 4, 3))).out);
}

// Indices past the palette's end are drawn (libpng reads them as black),
// never read out of bounds.
TEST_F(PngHostile, PaletteIndexOutOfRange)
{
    PngOptions palette;
    palette.color_type = 3;
    palette.palette = std::vector<unsigned char>(3 * 256, 255);
    Bytes png = encode_png(4, 4, std::vector<uint16_t>(16, 200), palette);
    // The palette cut to its first entry after the file was written.
    const std::size_t plte = png_chunk_starts(png)[1];
    const Bytes short_palette = png_chunk("PLTE", Bytes{255, 255, 255});
    png.erase(png.begin() + static_cast<std::ptrdiff_t>(plte), png.begin() + static_cast<std::ptrdiff_t>(plte + 12 + 768));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(plte), short_palette.begin(), short_palette.end());
    const RunResult r = convert(png, {"--chars= #"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    \n    \n");
}

}  // namespace
