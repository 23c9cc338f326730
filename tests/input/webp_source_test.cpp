// WebP: lossy as libwebp itself decodes it, lossless exactly, alpha and
// animations by the same rules as the other formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "config/settings.h"
#include "input/pixel_rules.h"
#include "support/image_files.h"
#include "support/webp_fixture.h"
#include "source_rows.h"

namespace {

class WebpRules : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

TEST_F(WebpRules, LossyIsLibwebpsOwnDecodingAndLosslessIsExact)
{
    const std::vector<unsigned char> pixels = rgba_noise(37, 23, false);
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
    const std::vector<unsigned char> pixels = rgba_noise(16, 16, true);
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
    const Bytes webp = with_webp_exif(encode_webp(8, 6, rgba_noise(8, 6, false), true, false),
                                      {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 8, 0,
                                       0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rows_of(webp).orientation, 1);
    settings.auto_orient = 1;
    EXPECT_EQ(rows_of(webp).orientation, 8);
}

}  // namespace
