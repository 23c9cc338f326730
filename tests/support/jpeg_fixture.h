// Synthetic JPEGs encoded at test time, so no binary fixtures are needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

// fill(x, y, pixel) writes `components` samples for the pixel.
using PixelFill = std::function<void(int x, int y, unsigned char* pixel)>;

// What the encoder may be asked for beyond a plain baseline file.
struct JpegOptions {
    int quality = 100;
    bool progressive = false;
    bool arithmetic = false;
    bool cmyk = false;          // 4 components written as CMYK
    bool subsample = false;     // the library's default 2x2 chroma
    int restart_rows = 0;       // restart marker every this many MCU rows
    // A one-component progressive file of exactly this many scans (2 to
    // 1 + 63 * 10): the DC scan, then successive-approximation passes of one
    // AC coefficient each, spread as evenly as they go over the 63.
    int scans = 0;
    // Markers written right after the header: code (JPEG_APP0 + n, JPEG_COM)
    // and contents.
    std::vector<std::pair<int, Bytes>> markers;
};

Bytes encode_jpeg(int width, int height, int components, const PixelFill& fill, int quality = 100);
Bytes encode_jpeg(int width, int height, int components, const PixelFill& fill, const JpegOptions& options);
Bytes solid_jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b);
Bytes gray_jpeg(int width, int height, unsigned char level);
