// Binary PGM (P5) and PPM (P6): a header of four numbers, then the samples.
#pragma once

#include <cstdint>
#include <vector>

#include "input/image_format.h"
#include "input/image_source.h"
#include "input/input_stream.h"

class PnmSource final : public ImageSource {
public:
    PnmSource(InputStream& in, ImageFormat format) : in_(in), format_(format) {}

    void start() override;
    void read_row(JSAMPLE* row) override;
    // Reads nothing past the last row: another image may follow.
    void finish() override {}

private:
    InputStream& in_;
    ImageFormat format_;
    uint32_t maxval_ = 0;
    bool cut_ = false;
    std::vector<unsigned char> raw_;
    // 8-bit samples below the maximum 255, scaled.
    uint8_t scaled_[256] = {};
};

// The largest width or height read, as for JPEG: beyond it a few header
// bytes could ask for hours of rows.
inline constexpr int32_t max_pnm_side = 65535;
