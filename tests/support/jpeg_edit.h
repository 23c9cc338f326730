// Encoded JPEGs taken apart and altered, for files that claim what they
// are not, and a check that output has a picture's shape.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "support/jpeg_fixture.h"

// 32x16 with detail in every block, so a cut anywhere in the scan matters.
inline Bytes pattern_jpeg(int components, const JpegOptions& options = {})
{
    return encode_jpeg(
        32, 16, components,
        [components](int x, int y, unsigned char* p) {
            for (int c = 0; c < components; ++c)
                p[c] = static_cast<unsigned char>((x * 8 + y * 13 + c * 70) & 0xff);
        },
        options);
}

inline std::size_t segment_start(const Bytes& jpeg, unsigned char marker)
{
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == marker)
            return i;
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

// Offset of the first byte after the segment that starts with the marker.
inline std::size_t segment_end(const Bytes& jpeg, unsigned char marker)
{
    const std::size_t start = segment_start(jpeg, marker);
    if (start + 3 >= jpeg.size())
        return 0;
    return start + 2 + (static_cast<std::size_t>(jpeg[start + 2]) << 8 | jpeg[start + 3]);
}

// The frame header's size and precision, overwritten in place; baseline,
// extended and progressive frames alike, Huffman or arithmetic.
inline Bytes with_frame(Bytes jpeg, int width, int height, int precision = 8)
{
    std::size_t sof = 0;
    for (std::size_t i = 2; i + 8 < jpeg.size() && sof == 0; ++i)
        if (jpeg[i] == 0xff && ((jpeg[i + 1] >= 0xc0 && jpeg[i + 1] <= 0xc2) || jpeg[i + 1] == 0xc9 || jpeg[i + 1] == 0xca))
            sof = i;
    if (sof == 0) {
        ADD_FAILURE() << "no frame header";
        return jpeg;
    }
    jpeg[sof + 4] = static_cast<unsigned char>(precision);
    jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[sof + 6] = static_cast<unsigned char>(height);
    jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[sof + 8] = static_cast<unsigned char>(width);
    return jpeg;
}

// Plain output of `rows` lines of `columns` characters each.
inline bool is_picture(const std::string& out, int columns, int rows)
{
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        if (end - start != static_cast<std::size_t>(columns))
            return false;
    return start == out.size() && lines == static_cast<std::size_t>(rows);
}
