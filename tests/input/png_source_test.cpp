// PNG: every rule from stored samples to the grid's 8-bit ones, checked
// against plain references.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "config/settings.h"
#include "input/png_source.h"
#include "input/pixel_rules.h"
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

// The chunk tracker passes over runs of bytes at once; one byte at a time,
// the rule is plain. Both are fed the same chunks (short, long, empty,
// lengths with every byte used) cut into the same pieces, from single
// bytes to many chunks at once, and must agree after every piece.
struct ByteByByteChunks {
    uint64_t position = 0;
    uint64_t chunk_end = 8;
    unsigned char header[8] = {};
    void track(const unsigned char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i, ++position) {
            if (position < 8 || position >= chunk_end + 8)
                continue;
            if (position >= chunk_end) {
                header[position - chunk_end] = bytes[i];
                if (position == chunk_end + 7)
                    chunk_end += 12 + (uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3]);
            }
        }
    }
};

TEST(PngChunkTracker, AgreesWithTheByteByByteRule)
{
    uint32_t seed = 2463534242u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const uint32_t length : {13u, 0u, 1u, 4095u, 4096u, 4097u, 70000u, 3u, 0u, 0x010203u, 12u}) {
        const Bytes header = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                              static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 'a', 'b', 'C', 'd'};
        file.insert(file.end(), header.begin(), header.end());
        for (uint32_t i = 0; i < length + 4; ++i)
            file.push_back(static_cast<unsigned char>(next()));
    }
    for (const std::size_t largest : {std::size_t{1}, std::size_t{9}, std::size_t{5000}, file.size()}) {
        PngChunks fast;
        ByteByByteChunks plain;
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t piece = std::min<std::size_t>(file.size() - at, 1 + next() % largest);
            fast.track(file.data() + at, piece);
            plain.track(file.data() + at, piece);
            at += piece;
            ASSERT_EQ(fast.position, plain.position) << "at " << at;
            ASSERT_EQ(fast.chunk_end, plain.chunk_end) << "at " << at;
            ASSERT_TRUE(std::equal(fast.header, fast.header + 8, plain.header)) << "at " << at;
        }
        EXPECT_EQ(fast.chunk_end, file.size()) << "pieces up to " << largest;
    }
}

// Of a PNG cut anywhere in its image data, exactly the rows that the data
// that arrived inflates to are drawn, however the data falls into chunks
// and blocks: the reference inflates that data itself.
TEST(PngCutShort, EveryRowWhoseDataArrivedIsDrawn)
{
    settings = Settings{};
    const int width = 64, height = 128;
    std::vector<uint16_t> samples(std::size_t{width} * height * 3);
    uint32_t seed = 99;
    for (uint16_t& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(seed >> 24);
    }
    const Bytes whole = encode_png(width, height, samples);
    const std::vector<unsigned char> full = rows_of(whole).data;
    const std::size_t row = std::size_t{width} * 3;
    const std::vector<std::size_t> starts = png_chunk_starts(whole);
    const auto length = [&](std::size_t at) {
        return std::size_t{whole[at]} << 24 | std::size_t{whole[at + 1]} << 16 | std::size_t{whole[at + 2]} << 8 | whole[at + 3];
    };
    std::size_t data_start = 0, data_chunks = 0;
    for (std::size_t at : starts)
        if (at + 8 <= whole.size() && std::equal(whole.begin() + at + 4, whole.begin() + at + 8, "IDAT")) {
            data_start = data_start ? data_start : at;
            ++data_chunks;
        }
    ASSERT_GT(data_chunks, 1u);  // blocks and chunks both cut across rows
    for (std::size_t cut = data_start + 8; cut < whole.size(); cut += 97) {
        // The image data that arrived, inflated as far as it goes.
        Bytes data;
        for (std::size_t at : starts)
            if (at + 8 <= cut && std::equal(whole.begin() + at + 4, whole.begin() + at + 8, "IDAT"))
                data.insert(data.end(), whole.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            whole.begin() + static_cast<std::ptrdiff_t>(std::min(cut, at + 8 + length(at))));
        Bytes inflated((row + 1) * height);
        z_stream z{};
        inflateInit(&z);
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = inflated.data();
        z.avail_out = static_cast<uInt>(inflated.size());
        inflate(&z, Z_SYNC_FLUSH);
        const std::size_t rows = (inflated.size() - z.avail_out) / (row + 1);
        inflateEnd(&z);

        const SourceRows r = rows_of(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        ASSERT_EQ(r.data.size(), full.size());
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(rows * row), full.begin()))
            << "cut at " << cut << ": the first " << rows << " rows";
        EXPECT_TRUE(std::all_of(r.data.begin() + static_cast<std::ptrdiff_t>(rows * row), r.data.end(),
                                [](unsigned char v) { return v == 0; }))
            << "cut at " << cut << ": after " << rows << " rows";
    }
}

}  // namespace
