// GIF through giflib, record by record: the first image of the file on the
// logical screen. Its rows stream as they are decoded unless it is
// interlaced, when its indices are gathered whole first (counted against
// the memory cap before they exist). Later frames are skipped undecoded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "input/image_source.h"
#include "input/input_stream.h"

class GifSource final : public ImageSource {
public:
    explicit GifSource(InputStream& in);
    ~GifSource() override;
    GifSource(const GifSource&) = delete;
    GifSource& operator=(const GifSource&) = delete;

    void start() override;
    void read_row(JSAMPLE* row) override;
    // Reads on to the file's trailer, passing over later frames' data
    // without decoding it, and nothing past it.
    void finish() override;

    // For giflib's read callback.
    InputStream& in_;
    bool cut_ = false;  // the stream ended before the file did

private:
    [[noreturn]] void failed(int error);
    bool next_line(GifPixelType* line);
    void read_interlaced();
    // The records after the first image, to the trailer; false on an error.
    bool skip_records();

    GifFileType* gif_ = nullptr;
    const ColorMapObject* colours_ = nullptr;
    int transparent_ = -1;  // the first image's transparent index, if any
    // Each index's three samples and a fourth, unused: see read_row.
    uint8_t colour_of_[256][4] = {};
    int32_t left_ = 0, top_ = 0, image_width_ = 0, image_height_ = 0;
    bool interlaced_ = false;
    int32_t next_ = 0;        // the screen row read_row gives next
    int32_t lines_read_ = 0;  // of the image, in the file's order
    bool stopped_ = false;    // the rest of the image is missing
    std::vector<GifPixelType> line_;
    std::unique_ptr<GifPixelType[]> indices_;  // interlaced only
    std::vector<bool> arrived_;                 // its rows that did
};
