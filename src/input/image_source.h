// One image read row by row, whatever its format: each format's source
// reads its header, hands the rows top to bottom as 8-bit samples, and
// reads on to the end of its image, as cjpeg's input modules do.
#pragma once

#include <cstdint>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

class ImageSource {
public:
    virtual ~ImageSource() = default;

    // Reads as far as the first row and sets the fields below. Every
    // whole-image buffer the rows need is counted against the memory cap
    // here, before it exists. Failures end the process.
    virtual void start() = 0;
    // The next row, top to bottom: width x samples samples into `row`.
    // Rows a cut-short file lacks come as the format's fill.
    virtual void read_row(JSAMPLE* row) = 0;
    // After the picture has been written: whatever the image has left.
    virtual void finish() = 0;

    int32_t width = 0;
    int32_t height = 0;
    // Per pixel in a row: 1 for gray, 3 for colour (4 for CMYK JPEG).
    int samples = 0;
    // The EXIF orientation the picture is shown in, 1 when not asked for.
    int orientation = 1;
    // start() has sized the output already, from the full image (a decoder
    // that scales needs the output size to choose its scale).
    bool output_sized = false;
    // The whole-image buffers the decoder itself keeps (libjpeg's
    // coefficients, an interlaced PNG), counted again with everything else
    // once the output size is known.
    uint64_t decoder_bytes = 0;
};
