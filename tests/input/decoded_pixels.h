// Decoded pixels held whole, and the grid they give when fed top to bottom:
// the plain references the conversion tests compare grix's own paths with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include "grid/char_grid.h"
#include "input/image_source.h"
#include "input/oriented_rows.h"
#include "support/jpeg_fixture.h"

struct Pixels {
    int width = 0, height = 0, samples = 0;
    std::vector<JSAMPLE> data;
    const JSAMPLE* at(int x, int y) const
    {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * samples;
    }
};

struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    explicit Decoder(const Bytes& jpeg)
    {
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
};

inline Pixels decode(const Bytes& jpeg)
{
    Decoder d(jpeg);
    Pixels p{static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height),
             d.cinfo.output_components, {}};
    p.data.resize(static_cast<std::size_t>(p.width) * p.height * p.samples);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = p.data.data() + static_cast<std::size_t>(d.cinfo.output_scanline) * p.width * p.samples;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return p;
}

// grix's own grid fed the picture's rows top to bottom, as a decoder of that
// picture would feed it.
inline void grid_fed_top_to_bottom(const Pixels& p, CharGrid* grid)
{
    grid_create(grid);
    grid_reset(grid);
    grid_map_columns(grid, p.width, p.height, p.samples);
    for (int y = 0; y < p.height; ++y)
        grid_accumulate_row(grid, p.at(0, y), y, p.height);
    grid_average(grid);
}

// Decoded pixels as an image source, shown in `orientation`.
class PixelSource final : public ImageSource {
public:
    PixelSource(const Pixels& pixels, int shown_in) : pixels_(pixels)
    {
        orientation = shown_in;
    }
    void start() override
    {
        width = pixels_.width;
        height = pixels_.height;
        samples = pixels_.samples;
    }
    void read_row(JSAMPLE* row) override
    {
        std::copy_n(pixels_.at(0, next_++), static_cast<std::size_t>(width) * samples, row);
    }
    void finish() override {}

private:
    const Pixels& pixels_;
    int next_ = 0;
};
