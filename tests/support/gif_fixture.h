// GIF files written with giflib at test time: a logical screen, frames
// placed on it, transparent indices and interlacing.
#pragma once

#include <vector>

#include "support/temp_dir.h"

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<unsigned char> indices;  // width x height
    std::vector<unsigned char> colours;  // a local table (RGB triples), if any
    int transparent = -1;                // a graphic control block naming it, if not -1
    bool interlaced = false;
};

// `colours` is the global table (RGB triples; empty for none), its size a
// power of two from 2 to 256.
Bytes encode_gif(int screen_width, int screen_height, const std::vector<unsigned char>& colours,
                 const std::vector<GifFrame>& frames);
