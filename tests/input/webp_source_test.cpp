// WebP: lossy as libwebp itself decodes it, lossless exactly, alpha and
// animations by the same rules as the other formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "config/settings.h"
#include "input/pixel_rules.h"
#include "support/image_files.h"
#include "support/webp_fixture.h"
#include "source_rows.h"

namespace {

// The tests change invert and auto_orient in the global settings, so each starts from the
// defaults, whatever ran before it.
class WebpRules : public ::testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
};

TEST_F(WebpRules, LossyIsLibwebpsOwnDecodingAndLosslessIsExact)
{
    const std::vector<unsigned char> pixels = rgba_noise(37, 23, false);
    const Bytes lossy = encode_webp(37, 23, pixels, false, false);
    int w = 0, h = 0;
    // WebPDecodeRGB allocates its result, w * h * 3 bytes without padding between rows; it is
    // compared before WebPFree releases it.
    uint8_t* reference = WebPDecodeRGB(lossy.data(), lossy.size(), &w, &h);
    ASSERT_NE(reference, nullptr);
    const SourceRows r = rows_of(lossy);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.data, std::vector<unsigned char>(reference, reference + static_cast<std::size_t>(w) * h * 3));
    WebPFree(reference);

    std::vector<unsigned> rgb;
    // Keeps three of every four bytes, so that the lossless picture can be compared with the same
    // colours read back from a PPM file.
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
        // At alpha 0 the background itself is expected and the stored colour plays no part; the
        // other pixels follow composite().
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
    // The red frame lies at (2, 2); the green one comes second and must not show in the canvas's
    // top left corner.
    const Bytes webp = encode_animated_webp(6, 4, {WebpFrame{2, 2, 2, 2, red}, WebpFrame{0, 0, 2, 2, green}});
    const SourceRows r = rows_of(webp);
    ASSERT_EQ(r.width, 6);
    ASSERT_EQ(r.height, 4);
    std::vector<unsigned char> expected(6 * 4 * 3, 0);
    // Only the red byte of the frame's four pixels differs from the black canvas; the first is at
    // (2 * 6 + 2) * 3 = 42.
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            expected[static_cast<std::size_t>(y * 6 + x) * 3] = 255;
    EXPECT_EQ(r.data, expected);
}

// libwebpdemux's own animation decoder composes the reference canvas; its
// first frame, with the alpha rule, is the picture.
std::vector<unsigned char> first_frame_reference(const Bytes& webp, unsigned bg)
{
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // MODE_RGBA leaves the colours unmultiplied by alpha, as the blending onto bg is still to
    // come.
    options.color_mode = MODE_RGBA;
    const WebPData data{webp.data(), webp.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    std::vector<unsigned char> rgb;
    // A failure at any of the three steps leaves rgb empty, which the caller's size check reports.
    // The frame belongs to the decoder, so its pixels are read before the decoder is deleted.
    if (decoder && WebPAnimDecoderGetInfo(decoder, &info) && WebPAnimDecoderGetNext(decoder, &frame, &timestamp))
        for (std::size_t i = 0; i < std::size_t{info.canvas_width} * info.canvas_height * 4; i += 4)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(composite(frame[i + c], frame[i + 3], bg));
    WebPAnimDecoderDelete(decoder);
    return rgb;
}

TEST_F(WebpRules, AnimationIsItsDecodersFirstCanvas)
{
    // Frame offsets have to be even, because WebP stores them halved.
    const struct {
        const char* name;
        int width, height;
        std::vector<WebpFrame> frames;
    } cases[] = {
        {"whole canvas", 9, 7, {WebpFrame{0, 0, 9, 7, rgba_noise(9, 7, true)}, WebpFrame{0, 0, 2, 2, rgba_noise(2, 2, false)}}},
        {"offset, translucent", 21, 13, {WebpFrame{4, 6, 11, 5, rgba_noise(11, 5, true)}}},
        {"at the far corner", 12, 10, {WebpFrame{8, 6, 4, 4, rgba_noise(4, 4, false)}, WebpFrame{0, 0, 12, 10, rgba_noise(12, 10, false)}}},
        {"lossy, translucent", 30, 20, {WebpFrame{2, 4, 26, 14, rgba_noise(26, 14, true), false}}},
    };
    for (const auto& c : cases) {
        const Bytes webp = encode_animated_webp(c.width, c.height, c.frames);
        for (int invert : {1, 0}) {
            settings.invert = invert;
            const std::vector<unsigned char> expected = first_frame_reference(webp, invert ? 0 : 255);
            ASSERT_EQ(expected.size(), std::size_t(c.width) * c.height * 3) << c.name;
            EXPECT_EQ(rows_of(webp).data, expected) << c.name << ", invert " << invert;
        }
    }
}

// Where each top-level chunk of a RIFF file starts.
std::vector<std::size_t> riff_chunk_starts(const Bytes& riff)
{
    std::vector<std::size_t> starts;
    // The first chunk follows the 12 bytes of RIFF, file size and form type. A chunk header needs
    // 8 bytes, so a shorter tail ends the walk.
    for (std::size_t at = 12; at + 8 <= riff.size();) {
        starts.push_back(at);
        // Little-endian; the top byte is widened first, since shifting it as an int could reach
        // the sign bit.
        const std::size_t size = riff[at + 4] | riff[at + 5] << 8 | riff[at + 6] << 16 | std::size_t{riff[at + 7]} << 24;
        // An odd payload is followed by a padding byte that its size leaves out: size 5 moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return starts;
}

// Cut inside its first frame's data, an animation keeps the rows of that
// frame that arrived, more the later the cut; cut in the frame's header it
// is the bare canvas; cut after the frame it is the whole first frame.
TEST_F(WebpRules, AnimationCutShortKeepsWhatArrivedOfItsFirstFrame)
{
    // Noise that does not compress, so that its rows come spread over the
    // frame's data.
    std::vector<unsigned char> noise(64 * 64 * 4);
    // A xorshift generator with a fixed seed gives the same noise each run; the state must not be
    // 0, which it would never leave.
    uint32_t x = 12345;
    for (unsigned char& v : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<unsigned char>(x >> 24);
    }
    // Opaque throughout, so that no frame row can blend into the background.
    for (std::size_t i = 3; i < noise.size(); i += 4)
        noise[i] = 255;
    // The 64 rows of the frame are canvas rows 4 to 67; rows 0 to 3 and 68 to 71 are bare.
    const int width = 70, height = 72;
    const Bytes whole = encode_animated_webp(width, height, {WebpFrame{2, 4, 64, 64, noise},
                                                             WebpFrame{0, 0, 8, 8, rgba_noise(8, 8, false)}});
    const std::vector<unsigned char> full = rows_of(whole).data;
    const std::size_t row = std::size_t{width} * 3;
    const std::vector<std::size_t> chunks = riff_chunk_starts(whole);  // VP8X, ANIM, two ANMF
    ASSERT_EQ(chunks.size(), 4u);
    const std::size_t first = chunks[2], second = chunks[3];
    // The rows of the file cut there that are the whole file's; the
    // others must all be background.
    const auto rows_kept = [&](std::size_t cut) {
        // Only the tail goes: the sizes in the remaining headers still announce the whole file.
        const SourceRows r = rows_of(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(r.width, width);
        EXPECT_EQ(r.height, height);
        int kept = 0;
        // Counts matching rows from the top and stops at the first that differs, so the bare rows
        // above the frame count too.
        while (kept < height && std::equal(full.begin() + kept * row, full.begin() + (kept + 1) * row, r.data.begin() + kept * row))
            ++kept;
        EXPECT_TRUE(std::all_of(r.data.begin() + kept * row, r.data.end(), [](unsigned char v) { return v == 0; }))
            << "cut at " << cut << ": after row " << kept;
        return kept;
    };
    // The frame's image data starts 32 bytes into its chunk: 8 for the chunk header, 16 for the
    // frame's fields, 8 for the header of the chunk inside.
    for (std::size_t cut : {first + 1, first + 8, first + 20, first + 24, first + 30})
        EXPECT_EQ(rows_kept(cut), 4) << "in the frame's header, cut at " << cut;  // rows 0-3 are bare canvas as well
    int before = 0;
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const std::size_t cut = first + 32 + (second - first - 32) * quarter / 4;
        const int kept = rows_kept(cut);
        EXPECT_GE(kept, before) << "cut at " << cut;
        // 68 would mean that all the frame's rows had come; the bare rows below would then match
        // as well and give 72.
        EXPECT_LT(kept, 4 + 64) << "cut at " << cut;
        before = kept;
    }
    // The count is now the one at three quarters of the data; without this check a reader that
    // gave no rows until the frame was complete would pass.
    EXPECT_GT(before, 4);
    for (std::size_t cut : {second, second + 10, second + 30, whole.size() - 1})
        EXPECT_EQ(rows_kept(cut), height) << "after the first frame, cut at " << cut;
}

TEST_F(WebpRules, ExifChunkGivesTheOrientationWithAutoOrient)
{
    const Bytes webp = with_webp_exif(encode_webp(8, 6, rgba_noise(8, 6, false), true, false),
                                      {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 8, 0,
                                       0, 0, 0, 0, 0, 0});
    // The orientation is ignored while auto_orient is off, and the setting takes effect at the
    // next read of the same bytes.
    EXPECT_EQ(rows_of(webp).orientation, 1);
    settings.auto_orient = 1;
    EXPECT_EQ(rows_of(webp).orientation, 8);
}

}  // namespace
