// WebP through libwebp: the file is read whole (it is the decoder's input),
// then a still image, or an animation's first frame found by libwebpdemux,
// is decoded incrementally into a canvas, so that a file cut short still
// gives the rows that arrived. Both are counted against the memory cap
// first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "input/image_source.h"
#include "input/input_stream.h"

class WebpSource final : public ImageSource {
public:
    explicit WebpSource(InputStream& in) : in_(in) {}

    void start() override;
    void read_row(JSAMPLE* row) override;
    // The file has been read to its end already.
    void finish() override {}

private:
    void read_file();
    void decode_still();
    void decode_first_frame();

    InputStream& in_;
    std::vector<uint8_t> file_;
    bool cut_ = false;
    bool alpha_ = false;
    std::size_t stride_ = 0;
    int32_t rows_decoded_ = 0;
    int32_t next_ = 0;
    std::unique_ptr<uint8_t[]> canvas_;
};
