// Writes the fuzzer's synthetic seed corpus: small JPEGs of every kind the
// decoder takes, each behind a few different settings prefixes.
// Usage: grix_fuzz_seeds [--png|--gif|--webp] <directory>   (those files instead)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/jpeg_fixture.h"
#include "support/gif_fixture.h"
#include "support/png_fixture.h"
#include "support/webp_fixture.h"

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
    // "MM" makes the numbers big-endian. After the 42 comes the offset 8, counted from the byte
    // order mark and not from "Exif", then one entry: tag 0x0112, type 3 (a 16-bit number), count
    // 1. The number sits at the front of its four-byte field, so the value is the second byte
    // there.
    if (big_endian)
        return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value,
                0, 0, 0, 0, 0, 0};
    // The same entry in little-endian order, where the value is the first byte of its field.
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, value,
            0, 0, 0, 0, 0, 0, 0};
}

// Depends on nothing but the position, so each run writes the same corpus. Sums wrap at 256: x 7,
// y 0, component 0 gives 259, stored as 3. The 85 per component keeps the channels of a pixel
// apart.
void pattern(int x, int y, unsigned char* p, int components)
{
    for (int c = 0; c < components; ++c)
        p[c] = static_cast<unsigned char>((x * 37 + y * 11 + c * 85) & 0xff);
}

void write_seed(const std::string& path, const unsigned char* prefix, const Bytes& image)
{
    std::ofstream out(path, std::ios::binary);
    // The length is written out because the parameter is a plain pointer that has lost the array's
    // size. It must match the number of settings bytes the harness strips, or the image would
    // start at the wrong byte.
    out.write(reinterpret_cast<const char*>(prefix), 4);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Every colour type and a few depths, small enough for fast runs.
int write_png_seeds(const std::string& dir)
{
    // The last three keep the default colour type, which the table below feeds with three
    // channels.
    PngOptions gray1, gray16, palette, gray_alpha, rgba, interlaced, transparent, oriented;
    gray1.color_type = 0;
    gray1.bit_depth = 1;
    gray16.color_type = 0;
    gray16.bit_depth = 16;
    palette.color_type = 3;
    palette.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Shorter than the four-colour palette: in PNG, entries without an alpha value are opaque, so
    // only black and red are affected.
    palette.palette_alpha = {0, 128};
    gray_alpha.color_type = 4;
    rgba.color_type = 6;
    interlaced.interlaced = true;
    transparent.transparent = std::vector<uint16_t>{1, 2, 3};
    // PNG stores the block without the "Exif" header that JPEG puts before it, so it starts at the
    // byte order mark. The orientation is 6.
    oriented.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        int channels;
        // The largest sample allowed: 1 for one-bit gray, 3 for the last of the four palette
        // entries, 65535 at 16 bits.
        unsigned most;
        PngOptions options;
    } images[] = {
        {"gray1", 1, 1, gray1},          {"gray16", 1, 65535, gray16},  {"palette", 1, 3, palette},
        {"gray-alpha", 2, 255, gray_alpha}, {"rgba", 4, 255, rgba},     {"interlaced", 3, 255, interlaced},
        {"trns", 3, 255, transparent},   {"exif", 3, 255, oriented},
    };
    int written = 0;
    for (const auto& image : images) {
        std::vector<uint16_t> samples(static_cast<std::size_t>(12 * 9 * image.channels));
        // Multiplies first, then shifts, and the remainder keeps samples within 0 to `most`. For i
        // = 1 that is 20737779, which gives palette index 3.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % (image.most + 1));
        const Bytes png = encode_png(12, 9, samples, image.options);
        // Restarts for each image, so the names run from png-gray1-0 to png-gray1-5; 8 images with
        // 6 prefixes make 48 seeds.
        int n = 0;
        for (const auto& prefix : prefixes) {
            write_seed(dir + "/png-" + image.name + "-" + std::to_string(n++), prefix, png);
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}

int write_gif_seeds(const std::string& dir)
{
    const std::vector<unsigned char> colours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255};
    std::vector<unsigned char> indices(10 * 6);
    // i / 10 is the row number and shifts the pattern from row to row; the remainder keeps each
    // index inside the four-colour table.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<unsigned char>((i * 7 + i / 10) % 4);
    const GifFrame whole{0, 0, 10, 6, indices, {}, -1, false};
    // Takes the first 12 of the 60 indices for its 4 by 3 pixels. Placed at 3, 2 it ends at column
    // 7 and row 5, inside the picture but not covering it.
    const GifFrame offset{3, 2, 4, 3, std::vector<unsigned char>(indices.begin(), indices.begin() + 12), {}, 2, false};
    GifFrame interlaced = whole;
    interlaced.interlaced = true;
    GifFrame local = whole;
    // Four entries again, because the frame's indices still run up to 3.
    local.colours = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<GifFrame> frames;
    } images[] = {{"whole", {whole}}, {"offset", {offset}}, {"interlaced", {interlaced}},
                  {"animated", {whole, offset, local}}};
    int written = 0;
    for (const auto& image : images) {
        const Bytes gif = encode_gif(10, 6, colours, image.frames);
        int n = 0;
        for (const auto& prefix : prefixes) {
            write_seed(dir + "/gif-" + image.name + "-" + std::to_string(n++), prefix, gif);
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}

int write_webp_seeds(const std::string& dir)
{
    std::vector<unsigned char> rgba(12 * 8 * 4);
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9e, or 158.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    std::vector<unsigned char> opaque = rgba;
    // Every fourth byte is alpha. The pictures encoded from this copy are fully opaque, while
    // "alpha" and "animated" use the varying values.
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // The second animation frame is 4 by 4 at four bytes a pixel, hence its 64 bytes.
    const struct {
        const char* name;
        Bytes webp;
    } images[] = {
        {"lossy", encode_webp(12, 8, opaque, false, false)},
        {"lossless", encode_webp(12, 8, opaque, true, false)},
        {"alpha", encode_webp(12, 8, rgba, false, true)},
        {"animated", encode_animated_webp(12, 8, {WebpFrame{0, 0, 12, 8, rgba}, WebpFrame{2, 2, 4, 4, std::vector<unsigned char>(64, 200)}})},
        {"exif", with_webp_exif(encode_webp(12, 8, opaque, true, false), exif)},
    };
    int written = 0;
    for (const auto& image : images) {
        int n = 0;
        for (const auto& prefix : prefixes) {
            write_seed(dir + "/webp-" + image.name + "-" + std::to_string(n++), prefix, image.webp);
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Stays empty unless there are exactly two arguments, so a wrong count fails the check below
    // just as an unknown option does.
    const std::string kind = argc == 3 ? argv[1] : "";
    if (argc != 2 && kind != "--png" && kind != "--gif" && kind != "--webp") {
        std::fprintf(stderr, "usage: %s [--png|--gif|--webp] <directory>\n", argv[0]);
        return 2;
    }
    // The directory comes last in both forms of the call.
    const std::string dir = argv[argc - 1];
    if (kind == "--png")
        return write_png_seeds(dir);
    if (kind == "--gif")
        return write_gif_seeds(dir);
    if (kind == "--webp")
        return write_webp_seeds(dir);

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
    // This APP1 block stops right after the 42, before the offset of the first directory, so it
    // names no orientation.
    markers.markers = {{JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42}},
                       {JPEG_COM, Bytes{'h', 'i'}}};

    // Between them these two cover both byte orders, and their sides differ (13 by 7 and 7 by 13),
    // so a quarter turn changes the shape.
    JpegOptions half_turn;
    half_turn.markers = {{JPEG_APP0 + 1, exif_orientation_block(false, 3)}};
    JpegOptions sideways;
    sideways.markers = {{JPEG_APP0 + 1, exif_orientation_block(true, 6)}};

    // The 33 by 17 picture reaches one column and one row past a multiple of 16, which leaves
    // partly filled blocks at its edges. The 14 images give 84 seeds.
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
        // The encoder's callback gets only a position and a pixel, so the lambda carries the
        // component count that pattern() needs.
        const int components = image.components;
        const Bytes jpeg = encode_jpeg(
            image.width, image.height, components,
            [components](int x, int y, unsigned char* p) { pattern(x, y, p, components); }, image.options);
        int n = 0;
        for (const auto& prefix : prefixes) {
            // These names carry no kind in front, unlike "png-", "gif-" and "webp-", so all four
            // sets can share one directory.
            std::ofstream out(dir + "/" + image.name + "-" + std::to_string(n++), std::ios::binary);
            // Here `prefix` is a reference to the array, so sizeof gives its four bytes and not
            // the size of a pointer.
            out.write(reinterpret_cast<const char*>(prefix), sizeof prefix);
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}
