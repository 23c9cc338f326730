/*
 * Encodes pixels from a callback into a JPEG in memory with libjpeg. The other functions all end
 * in the encode_jpeg that takes JpegOptions, which sets up the compressor, writes the extra
 * markers, feeds the rows one at a time and copies the result out of the library's buffer.
 */
#include "support/jpeg_fixture.h"

#include <cstdlib>

#include <jpeglib.h>

Bytes encode_jpeg(int width, int height, int components, const PixelFill& fill, int quality)
{
    JpegOptions options;
    options.quality = quality;
    return encode_jpeg(width, height, components, fill, options);
}

Bytes encode_jpeg(int width, int height, int components, const PixelFill& fill, const JpegOptions& options)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);

    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : options.cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space and overwrite the other parameters, so the colour
    // space is set before this call and every option after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Full-resolution chroma keeps solid colours exact after decoding.
    for (int c = 0; c < cinfo.num_components && !options.subsample; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = options.restart_rows;
    std::vector<jpeg_scan_info> scans;
    if (options.scans > 0 && components == 1) {
        scans.push_back({1, {0}, 0, 0, 0, 0});
        const int ac_scans = options.scans - 1;
        for (int k = 1; k < 64; ++k) {
            // The AC scans are shared out over 63 coefficients, the first ones taking the
            // remainder. For scans = 100, 99 are left: coefficients 1 to 36 get two (top = 1) and
            // 37 to 63 get one (top = 0), so 72 + 27 + the DC scan = 100. A top of -1 gives a
            // coefficient no scan.
            const int top = ac_scans / 63 + (k <= ac_scans % 63 ? 1 : 0) - 1;
            for (int bit = top; bit >= 0; --bit)
                scans.push_back({1, {0}, k, k, bit == top ? 0 : bit + 1, bit});
        }
        // The library keeps this pointer, so `scans` must neither grow nor go out of scope before
        // compression finishes.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    } else if (options.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto& [code, contents] : options.markers)
        jpeg_write_marker(&cinfo, code, contents.data(), static_cast<unsigned>(contents.size()));

    std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            fill(x, y, &row[static_cast<std::size_t>(x) * components]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(data, data + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller, also after the
    // compressor is destroyed.
    std::free(data);
    return bytes;
}

Bytes solid_jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b)
{
    return encode_jpeg(width, height, 3, [=](int, int, unsigned char* p) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    });
}

Bytes gray_jpeg(int width, int height, unsigned char level)
{
    return encode_jpeg(width, height, 1, [=](int, int, unsigned char* p) { p[0] = level; });
}
