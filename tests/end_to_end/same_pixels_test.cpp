// A picture depends on its pixels alone: the pixels libjpeg decodes from a
// JPEG, stored in another format, give the JPEG's output byte for byte, in
// every output family, the verbose report and progress bar included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/image_files.h"
#include "support/jpeg_fixture.h"
#include "support/png_fixture.h"
#include "support/webp_fixture.h"
#include "input/decoded_pixels.h"

namespace {

// Takes the pixels decoded from each sample JPEG, stores them in another format, and runs grix
// twice with the same arguments: once on the JPEG, once on the stored copy. The JPEG run is the
// reference, so no expected picture is written down here. Both inputs are passed as input data
// with "-" as the file argument, which keeps file names out of the comparison. The table of store
// functions drives the test, and a new format needs just one more entry that accepts the same
// Pixels.
struct Container {
    const char* name;
    std::function<Bytes(const Pixels&)> store;
    bool colour_only = false;  // the format has no gray pixels
};

Bytes as_pnm(const Pixels& p)
{
    return pnm_file(p.width, p.height, p.samples, p.data);
}

Bytes as_png(const Pixels& p, bool interlaced)
{
    PngOptions options;
    // In PNG, colour type 0 is gray and 2 is RGB, so the choice has to follow the number of
    // samples per pixel.
    options.color_type = p.samples == 1 ? 0 : 2;
    options.interlaced = interlaced;
    return encode_png(p.width, p.height, std::vector<uint16_t>(p.data.begin(), p.data.end()), options);
}

Bytes as_webp(const Pixels& p)
{
    std::vector<unsigned char> rgba;
    // The step of three relies on RGB samples. Gray pixels would be read as triples, which is why
    // the table marks this format colour_only.
    for (std::size_t i = 0; i < p.data.size(); i += 3)
        rgba.insert(rgba.end(), {p.data[i], p.data[i + 1], p.data[i + 2], 255});
    return encode_webp(p.width, p.height, rgba, true, false);
}

const Container containers[] = {
    {"PGM/PPM", as_pnm},
    {"PNG", [](const Pixels& p) { return as_png(p, false); }},
    {"interlaced PNG", [](const Pixels& p) { return as_png(p, true); }},
    {"lossless WebP", as_webp, true},
};

std::vector<std::pair<std::string, Bytes>> photos()
{
    const auto noise = [](int samples) {
        return [samples](int x, int y, unsigned char* p) {
            // The cast keeps the low eight bits, so neighbours jump about: x = 1, y = 0 gives 7919
            // >> 3 = 989, stored as 221, and its second sample is 43.
            for (int k = 0; k < samples; ++k)
                p[k] = static_cast<unsigned char>((x * 7919 + y * 104729 + k * 31337 + x * y * 13) >> 3);
        };
    };
    const std::string photo = read_file(std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg");
    return {
        {"photo", Bytes(photo.begin(), photo.end())},
        {"colour noise", encode_jpeg(97, 61, 3, noise(3), 90)},
        {"gray noise", encode_jpeg(53, 40, 1, noise(1), 90)},
        {"one pixel", encode_jpeg(1, 1, 3, noise(3))},
        {"one row", encode_jpeg(30, 1, 3, noise(3))},
    };
}

TEST(SamePixels, EveryContainerGivesTheJpegsPicture)
{
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--border", "--flipx"},
        {"--flipy", "--invert"},
        {"--colors"},
        {"--colors=truecolor", "--fill"},
        {"--colors=256"},
        {"--colors", "--grayscale"},
        {"--html", "--colors", "--fill"},
        {"--html"},
        {"-v", "--colors"},
        {"--symbols=half", "--colors=truecolor"},
        {"--symbols=braille"},
    };
    for (const auto& [name, jpeg] : photos()) {
        const Pixels pixels = decode(jpeg);
        for (const Container& container : containers) {
            if (container.colour_only && pixels.samples != 3)
                continue;
            const Bytes stored = container.store(pixels);
            for (const auto& options : option_sets) {
                for (const char* size : {"--size=37x11", "--width=60"}) {
                    std::vector<std::string> args = options;
                    args.push_back(size);
                    args.push_back("-");
                    RunOptions run = without_terminal();
                    run.input = std::string(jpeg.begin(), jpeg.end());
                    const RunResult expected = exec_grix(args, run);
                    run.input = std::string(stored.begin(), stored.end());
                    const RunResult actual = exec_grix(args, run);
                    const std::string what = std::string(container.name) + ", " + name + ": " + command_line(args);
                    // Stops the test here, since two runs that fail alike would otherwise pass the
                    // comparisons below.
                    ASSERT_EQ(expected.status, 0) << what << expected.err;
                    EXPECT_EQ(actual.status, 0) << what;
                    EXPECT_EQ(actual.out, expected.out) << what;
                    EXPECT_EQ(actual.err, expected.err) << what;
                }
            }
        }
    }
}

}  // namespace
