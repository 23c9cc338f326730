// WebP: lossy as libwebp itself decodes it, lossless exactly, alpha and
// animations by the same rules as the other formats, and what broken and
// hostile files do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "config/settings.h"
#include "input/pixel_rules.h"
#include "support/grix_binary.h"
#include "support/image_files.h"
#include "support/webp_fixture.h"
#include "source_rows.h"

namespace {

std::vector<unsigned char> noise_rgba(int width, int height, bool varying_alpha)
{
    std::vector<unsigned char> p(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    if (!varying_alpha)
        for (std::size_t i = 3; i < p.size(); i += 4)
            p[i] = 255;
    return p;
}

class WebpRules : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

TEST_F(WebpRules, LossyIsLibwebpsOwnDecodingAndLosslessIsExact)
{
    const std::vector<unsigned char> pixels = noise_rgba(37, 23, false);
    const Bytes lossy = encode_webp(37, 23, pixels, false, false);
    int w = 0, h = 0;
    uint8_t* reference = WebPDecodeRGB(lossy.data(), lossy.size(), &w, &h);
    ASSERT_NE(reference, nullptr);
    const SourceRows r = rows_of(lossy);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.data, std::vector<unsigned char>(reference, reference + static_cast<std::size_t>(w) * h * 3));
    WebPFree(reference);

    std::vector<unsigned> rgb;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        rgb.insert(rgb.end(), {pixels[i], pixels[i + 1], pixels[i + 2]});
    EXPECT_EQ(rows_of(encode_webp(37, 23, pixels, true, false)).data, rows_of(pnm_file(37, 23, 3, rgb)).data);
}

TEST_F(WebpRules, AlphaIsCompositedOntoTheBackground)
{
    const std::vector<unsigned char> pixels = noise_rgba(16, 16, true);
    const Bytes webp = encode_webp(16, 16, pixels, true, true);
    for (int invert : {1, 0}) {
        settings.invert = invert;
        const unsigned bg = invert ? 0 : 255;
        const SourceRows r = rows_of(webp);
        ASSERT_EQ(r.samples, 3);
        std::vector<unsigned char> expected;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                expected.push_back(pixels[i + 3] == 0 ? static_cast<unsigned char>(bg)
                                                      : composite(pixels[i + c], pixels[i + 3], bg));
        EXPECT_EQ(r.data, expected) << "invert " << invert;
    }
}

// The first frame as the canvas shows it: outside it, the background.
TEST_F(WebpRules, AnimationGivesItsFirstFrameOnTheCanvas)
{
    const std::vector<unsigned char> red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const std::vector<unsigned char> green = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    const Bytes webp = encode_animated_webp(6, 4, {WebpFrame{2, 2, 2, 2, red}, WebpFrame{0, 0, 2, 2, green}});
    const SourceRows r = rows_of(webp);
    ASSERT_EQ(r.width, 6);
    ASSERT_EQ(r.height, 4);
    std::vector<unsigned char> expected(6 * 4 * 3, 0);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            expected[static_cast<std::size_t>(y * 6 + x) * 3] = 255;
    EXPECT_EQ(r.data, expected);
}

TEST_F(WebpRules, ExifChunkGivesTheOrientationWithAutoOrient)
{
    const Bytes webp = with_webp_exif(encode_webp(8, 6, noise_rgba(8, 6, false), true, false),
                                      {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 8, 0,
                                       0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rows_of(webp).orientation, 1);
    settings.auto_orient = 1;
    EXPECT_EQ(rows_of(webp).orientation, 8);
}

class WebpHostile : public ::testing::Test {
protected:
    TempDir dir;
    RunResult convert(const Bytes& bytes)
    {
        return exec_grix({"--size=4x2", dir.write("image", bytes)}, without_terminal());
    }
};

// Cut anywhere: before the picture's size the file is refused in one
// line; after it the rows that arrived are drawn after one warning.
TEST_F(WebpHostile, CutAtEveryPoint)
{
    const Bytes whole = encode_webp(32, 16, noise_rgba(32, 16, false), false, false);
    for (std::size_t cut = 0; cut < whole.size(); cut += cut < 64 ? 1 : 7) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const RunResult r = convert(part);
        const std::string where = "cut at " + std::to_string(cut);
        ASSERT_EQ(r.signal, 0) << where;
        if (r.status == 0) {
            EXPECT_EQ(r.err, "Premature end of WebP file\n") << where;
            EXPECT_EQ(r.out.size(), 10u) << where;
        } else {
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_EQ(r.out, "") << where;
            if (cut >= 12) {
                EXPECT_EQ(r.err.rfind("Invalid WebP file: ", 0), 0u) << where << ": " << r.err;
            }
        }
        if (cut >= 64) {
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        }
    }
}

// A RIFF size that claims more than there is costs only what arrives; one
// that claims less cuts the file there.
TEST_F(WebpHostile, RiffSizesThatLie)
{
    const Bytes good = encode_webp(16, 8, noise_rgba(16, 8, false), true, false);
    Bytes more = good;
    more[4] = more[5] = more[6] = 0xff;
    more[7] = 0x7f;
    const RunResult r = convert(more);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, convert(good).out);
    Bytes less = good;
    less[4] = 8;
    less[5] = less[6] = less[7] = 0;
    const RunResult cut = convert(less);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind("Invalid WebP file: ", 0), 0u) << cut.err;
}

}  // namespace
