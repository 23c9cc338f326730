// Writes the fuzzer's synthetic seed corpus: small JPEGs of every kind the
// decoder takes, each behind a few different settings prefixes.
// Usage: grix_fuzz_seeds <directory>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/jpeg_fixture.h"

namespace {

// The four settings bytes the harness reads first: sizes, shape, flags, more.
const unsigned char prefixes[][4] = {
    {0x33, 0, 0x00, 0x00},
    {0x77, 1, 0x0b, 0x05},
    {0x5a, 2, 0x36, 0x50},
    {0xff, 0, 0xff, 0xff},
    {0x10, 1, 0x11, 0x70},
    {0x5a, 4, 0x36, 0x50},
};

// APP1 contents naming an orientation, in both byte orders.
Bytes exif_orientation_block(bool big_endian, unsigned char value)
{
    if (big_endian)
        return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value,
                0, 0, 0, 0, 0, 0};
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, value,
            0, 0, 0, 0, 0, 0, 0};
}

void pattern(int x, int y, unsigned char* p, int components)
{
    for (int c = 0; c < components; ++c)
        p[c] = static_cast<unsigned char>((x * 37 + y * 11 + c * 85) & 0xff);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    JpegOptions cmyk;
    cmyk.cmyk = true;
    JpegOptions subsampled;
    subsampled.subsample = true;
    subsampled.quality = 75;
    JpegOptions restarts;
    restarts.restart_rows = 1;
    JpegOptions many_scans;
    many_scans.scans = 1 + 63 * 2;
    JpegOptions markers;
    markers.markers = {{JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42}},
                       {JPEG_COM, Bytes{'h', 'i'}}};

    JpegOptions half_turn;
    half_turn.markers = {{JPEG_APP0 + 1, exif_orientation_block(false, 3)}};
    JpegOptions sideways;
    sideways.markers = {{JPEG_APP0 + 1, exif_orientation_block(true, 6)}};

    const struct {
        const char* name;
        int width, height, components;
        JpegOptions options;
    } images[] = {
        {"gray8", 8, 8, 1, {}},
        {"rgb16", 16, 16, 3, {}},
        {"one", 1, 1, 3, {}},
        {"row", 40, 1, 3, {}},
        {"column", 1, 40, 1, {}},
        {"odd420", 33, 17, 3, subsampled},
        {"progressive", 24, 24, 3, progressive},
        {"arithmetic", 16, 16, 3, arithmetic},
        {"cmyk", 16, 8, 4, cmyk},
        {"restarts", 16, 32, 3, restarts},
        {"scans", 16, 16, 1, many_scans},
        {"markers", 8, 8, 3, markers},
        {"half-turn", 13, 7, 3, half_turn},
        {"sideways", 7, 13, 3, sideways},
    };

    int written = 0;
    for (const auto& image : images) {
        const int components = image.components;
        const Bytes jpeg = encode_jpeg(
            image.width, image.height, components,
            [components](int x, int y, unsigned char* p) { pattern(x, y, p, components); }, image.options);
        int n = 0;
        for (const auto& prefix : prefixes) {
            std::ofstream out(dir + "/" + image.name + "-" + std::to_string(n++), std::ios::binary);
            out.write(reinterpret_cast<const char*>(prefix), sizeof prefix);
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}
