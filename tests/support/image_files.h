// The same pixels in other containers than JPEG, written at test time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Binary PGM (1 sample a pixel) or PPM (3), samples of `maxval`, two bytes
// each above 255; `samples` holds width x height x channels values.
inline Bytes pnm_file(int width, int height, int channels, const std::vector<unsigned>& samples,
                      unsigned maxval = 255, const std::string& header_tail = "")
{
    const std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                               std::to_string(height) + "\n" + std::to_string(maxval) + header_tail + "\n";
    Bytes bytes(header.begin(), header.end());
    for (unsigned v : samples) {
        if (maxval > 255)
            bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v));
    }
    return bytes;
}

inline Bytes pnm_file(int width, int height, int channels, const std::vector<unsigned char>& samples)
{
    return pnm_file(width, height, channels, std::vector<unsigned>(samples.begin(), samples.end()));
}
