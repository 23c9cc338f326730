// PNG files written with libpng at test time, in every form the reader
// meets: each colour type and bit depth, palettes, tRNS, interlacing and
// extra chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

struct PngOptions {
    int color_type = 2;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<unsigned char> palette;  // RGB triples
    std::vector<unsigned char> palette_alpha;
    std::optional<std::vector<uint16_t>> transparent;  // tRNS colour: 1 value for gray, 3 for RGB
    Bytes exif;  // an eXIf chunk before the image data
    std::vector<std::pair<std::string, Bytes>> chunks_before_data;  // name (4 letters) and contents
};

// `samples` holds width x height x channels values of the colour type
// (palette indices for type 3), each below 2^bit_depth.
Bytes encode_png(int width, int height, const std::vector<uint16_t>& samples, const PngOptions& options = {});

// A PNG chunk: length, name, contents and checksum.
Bytes png_chunk(const std::string& name, const Bytes& contents);

// Where each chunk of a PNG file starts, the signature's end first.
std::vector<std::size_t> png_chunk_starts(const Bytes& png);
