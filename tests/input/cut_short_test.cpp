// A file cut short, in every format: the pixels that arrived are the whole
// file's, every other pixel is the background, and a later cut keeps at
// least as much. Rows come in order, so there what arrived is a run from
// the top; of an interlaced file, the pixels of the passes that came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/gif_fixture.h"
#include "support/image_files.h"
#include "support/png_fixture.h"
#include "support/webp_fixture.h"
#include "source_rows.h"

namespace {

// Bytes that do not compress, so that a file's rows come spread over it.
std::vector<unsigned char> noise(std::size_t count, uint32_t seed)
{
    std::vector<unsigned char> v(count);
    for (unsigned char& b : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return v;
}

struct Fixture {
    std::string name;
    Bytes whole;
    bool in_order;  // rows top to bottom, not in passes
};

std::vector<Fixture> fixtures()
{
    // Big enough for libpng, which reads image data 8 KiB at a time, to
    // have rows from the first blocks when the last is cut.
    const int w = 64, h = 128;
    const std::vector<unsigned char> rgb = noise(std::size_t{w} * h * 3, 1);
    const std::vector<uint16_t> samples(rgb.begin(), rgb.end());
    PngOptions interlaced_png;
    interlaced_png.interlaced = true;
    std::vector<unsigned char> indices = noise(std::size_t{w} * h, 2);
    for (unsigned char& i : indices)
        i &= 3;
    // No colour of the table is the background.
    const std::vector<unsigned char> colours = {10, 20, 30, 200, 100, 50, 255, 255, 255, 0, 128, 0};
    const GifFrame gif{0, 0, w, h, indices, {}, -1, false};
    GifFrame interlaced_gif = gif;
    interlaced_gif.interlaced = true;
    std::vector<unsigned char> rgba = noise(std::size_t{w} * h * 4, 3);
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    std::vector<unsigned char> translucent = rgba;
    for (std::size_t i = 3; i < translucent.size(); i += 4)
        translucent[i] = 200;
    return {
        {"PPM", pnm_file(w, h, 3, rgb), true},
        {"PNG", encode_png(w, h, samples), true},
        {"interlaced PNG", encode_png(w, h, samples, interlaced_png), false},
        {"GIF", encode_gif(w, h, colours, {gif}), true},
        {"interlaced GIF", encode_gif(w, h, colours, {interlaced_gif}), false},
        {"lossy WebP", encode_webp(w, h, rgba, false, false), true},
        {"lossless WebP", encode_webp(w, h, rgba, true, false), true},
        {"animated WebP", encode_animated_webp(w, h, {WebpFrame{0, 0, w, h, rgba}}), true},
        {"animated WebP, a lossy frame with alpha",
         encode_animated_webp(w, h, {WebpFrame{0, 0, w, h, translucent, false}, WebpFrame{0, 0, 2, 2, rgba_noise(2, 2, false)}}),
         true},
    };
}

TEST(CutShort, WhatArrivedIsTheWholeFilesAndTheRestIsBackground)
{
    settings = Settings{};
    for (const Fixture& f : fixtures()) {
        const SourceRows whole = rows_of(f.whole);
        ASSERT_EQ(whole.samples, 3) << f.name;
        const std::size_t pixels = whole.data.size() / 3;
        const auto pixel = [](const SourceRows& r, std::size_t i) { return r.data.begin() + static_cast<std::ptrdiff_t>(3 * i); };
        std::size_t before = 0;
        for (const int eighths : {4, 5, 6, 7}) {
            const std::size_t cut = f.whole.size() * eighths / 8;
            const SourceRows r = rows_of(Bytes(f.whole.begin(), f.whole.begin() + static_cast<std::ptrdiff_t>(cut)));
            const std::string where = f.name + " cut at " + std::to_string(cut) + " of " + std::to_string(f.whole.size());
            ASSERT_EQ(r.data.size(), whole.data.size()) << where;
            std::size_t arrived = 0, first_missing = pixels;
            for (std::size_t i = 0; i < pixels; ++i) {
                const bool same = std::equal(pixel(r, i), pixel(r, i) + 3, pixel(whole, i));
                const bool background = std::all_of(pixel(r, i), pixel(r, i) + 3, [](unsigned char v) { return v == 0; });
                ASSERT_TRUE(same || background) << where << ", pixel " << i;
                if (same && !background)
                    ++arrived;
                else if (first_missing == pixels)
                    first_missing = i;
                if (f.in_order) {
                    ASSERT_TRUE(i < first_missing || background) << where << ": pixel " << i << " after a missing one";
                }
            }
            EXPECT_GE(arrived, before) << where;
            EXPECT_LT(arrived, pixels) << where;
            before = arrived;
        }
        EXPECT_GT(before, 0u) << f.name;
    }
}

}  // namespace
