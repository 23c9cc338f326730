/*
 * Writes PNG files into memory through libpng, and builds or locates single chunks so that a test
 * can alter a finished file. encode_png sends libpng's output through write_data into a byte
 * vector: header, palette and transparency come first, then the caller's extra chunks, then the
 * image. png_chunk makes a chunk by hand, and png_chunk_starts gives the offsets at which one
 * could be inserted or replaced.
 */
#include "support/png_fixture.h"

#include <algorithm>
#include <stdexcept>

#include <png.h>
#include <zlib.h>

namespace {

void write_data(png_structp png, png_bytep data, std::size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flush_data(png_structp) {}

int channels_of(int color_type)
{
    switch (color_type) {
    case 0:
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 3;
    }
}

}  // namespace

// The layout is 4 bytes of length, 4 of name, the contents and 4 of checksum, numbers big-endian.
// Three bytes of contents make 15 in all, with the checksum at offset 11. The name needs at least
// four characters.
Bytes png_chunk(const std::string& name, const Bytes& contents)
{
    const auto size = static_cast<uint32_t>(contents.size());
    Bytes chunk(12 + contents.size());
    const auto put32 = [&chunk](std::size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            chunk[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (24 - 8 * k));
    };
    put32(0, size);
    for (std::size_t k = 0; k < 4; ++k)
        chunk[4 + k] = static_cast<unsigned char>(name[k]);
    std::copy(contents.begin(), contents.end(), chunk.begin() + 8);
    // The checksum covers the name and the contents but not the length, hence the start at offset
    // 4.
    put32(8 + contents.size(), static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + contents.size()))));
    return chunk;
}

std::vector<std::size_t> png_chunk_starts(const Bytes& png)
{
    std::vector<std::size_t> starts;
    // Chunks follow the 8-byte signature. The stored length leaves out 12 bytes of length, name
    // and checksum, so a first chunk with 13 bytes of contents puts the next at 8 + 13 + 12 = 33.
    // A last chunk cut short after its name is still listed.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        starts.push_back(at);
        const std::size_t length = static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        at += length + 12;
    }
    return starts;
}

Bytes encode_png(int width, int height, const std::vector<uint16_t>& samples, const PngOptions& options)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the test image");
    }
    png_set_write_fn(png, &out, write_data, flush_data);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), options.bit_depth,
                 options.color_type, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // An incomplete triple at the end is ignored: 7 bytes give two colours.
    for (std::size_t i = 0; i + 2 < options.palette.size(); i += 3)
        palette.push_back({options.palette[i], options.palette[i + 1], options.palette[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 colour{};
    // A transparent colour takes precedence; palette_alpha is used only when none is given.
    if (options.transparent) {
        const std::vector<uint16_t>& t = *options.transparent;
        colour.gray = t[0];
        if (t.size() == 3) {
            colour.red = t[0];
            colour.green = t[1];
            colour.blue = t[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    } else if (!options.palette_alpha.empty()) {
        png_set_tRNS(png, info, options.palette_alpha.data(), static_cast<int>(options.palette_alpha.size()), nullptr);
    }
    if (!options.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(options.exif.size()),
                       const_cast<png_bytep>(options.exif.data()));
    png_write_info(png, info);
    // Written after the header chunks and before any image data, which is where readers expect
    // chunks that affect the whole picture.
    for (const auto& [name, contents] : options.chunks_before_data) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(name.c_str()), contents.data(), contents.size());
    }
    // The rows below hold one sample per byte even at depths 1, 2 and 4; packing makes libpng
    // squeeze them together.
    if (options.bit_depth < 8)
        png_set_packing(png);
    const int channels = channels_of(options.color_type);
    const std::size_t per_row = static_cast<std::size_t>(width) * channels;
    std::vector<unsigned char> rows;
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < per_row; ++i) {
            const uint16_t v = samples[static_cast<std::size_t>(y) * per_row + i];
            if (options.bit_depth == 16) {
                // PNG stores 16-bit samples high byte first, so 0x1234 goes in as 0x12, 0x34.
                rows.push_back(static_cast<unsigned char>(v >> 8));
                rows.push_back(static_cast<unsigned char>(v));
            } else {
                rows.push_back(static_cast<unsigned char>(v));
            }
        }
    const std::size_t row_bytes = per_row * (options.bit_depth == 16 ? 2 : 1);
    // The pointers are taken only once `rows` is complete, because growing it could move its
    // storage. png_write_image needs all rows at once, as interlacing goes over them in several
    // passes.
    std::vector<png_bytep> pointers(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        pointers[static_cast<std::size_t>(y)] = rows.data() + static_cast<std::size_t>(y) * row_bytes;
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}
