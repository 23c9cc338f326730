// WebP files written with libwebp at test time: lossy, lossless, with
// alpha, animated, with an EXIF chunk.
#pragma once

#include <vector>

#include "support/temp_dir.h"

struct WebpFrame {
    int left = 0, top = 0, width = 0, height = 0;  // offsets even, as the format wants
    std::vector<unsigned char> rgba;               // width x height x 4
    bool lossless = true;
};

// One still image from RGBA samples; `lossless` keeps them exactly, and
// without `alpha` the alpha samples are left out.
Bytes encode_webp(int width, int height, const std::vector<unsigned char>& rgba, bool lossless, bool alpha);

// An animation on a canvas, its frames with alpha.
Bytes encode_animated_webp(int width, int height, const std::vector<WebpFrame>& frames);

// The file with an EXIF chunk (TIFF contents) added.
Bytes with_webp_exif(const Bytes& webp, const Bytes& exif);

// Pixels without a pattern; alpha all 255 unless `varying_alpha`.
inline std::vector<unsigned char> rgba_noise(int width, int height, bool varying_alpha)
{
    std::vector<unsigned char> p(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    if (!varying_alpha)
        for (std::size_t i = 3; i < p.size(); i += 4)
            p[i] = 255;
    return p;
}
