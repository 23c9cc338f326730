// A decompression object with only the fields the grid and the diagnostics
// read, for feeding rows without a JPEG.
#pragma once

#include <cstdio>
#include <jpeglib.h>

inline jpeg_decompress_struct fake_decoder(int width, int height, int samples)
{
    jpeg_decompress_struct cinfo{};
    cinfo.output_width = static_cast<JDIMENSION>(width);
    cinfo.output_height = static_cast<JDIMENSION>(height);
    cinfo.output_components = samples;
    cinfo.out_color_components = samples;
    return cinfo;
}
