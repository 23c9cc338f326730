// WebP files written with libwebp at test time: lossy, lossless, with
// alpha, animated, with an EXIF chunk.
#pragma once

#include <vector>

#include "support/temp_dir.h"

struct WebpFrame {
    int left = 0, top = 0, width = 0, height = 0;  // offsets even, as the format wants
    std::vector<unsigned char> rgba;               // width x height x 4
};

// One still image from RGBA samples; `lossless` keeps them exactly, and
// without `alpha` the alpha samples are left out.
Bytes encode_webp(int width, int height, const std::vector<unsigned char>& rgba, bool lossless, bool alpha);

// An animation on a canvas, its frames lossless.
Bytes encode_animated_webp(int width, int height, const std::vector<WebpFrame>& frames);

// The file with an EXIF chunk (TIFF contents) added.
Bytes with_webp_exif(const Bytes& webp, const Bytes& exif);
