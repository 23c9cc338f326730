// PNG through libpng, a row at a time; an interlaced image is gathered
// whole first (counted against the memory cap before it exists).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include "input/image_source.h"
#include "input/input_stream.h"

// The largest width or height read, as for JPEG: beyond it a few header
// bytes could ask for hours of rows.
inline constexpr uint32_t max_png_side = 65535;

// The file's chunks followed through the bytes read, so that a PNG is read
// to its end chunk and not a byte further.
struct PngChunks {
    uint64_t position = 0;   // bytes of the file read
    uint64_t chunk_end = 8;  // where the chunk being read ends (the signature first)
    unsigned char header[8] = {};  // the last chunk header: length and name

    // The next `count` bytes of the file.
    void track(const unsigned char* bytes, std::size_t count);
};

class PngSource final : public ImageSource {
public:
    explicit PngSource(InputStream& in);
    ~PngSource() override;
    PngSource(const PngSource&) = delete;
    PngSource& operator=(const PngSource&) = delete;

    void start() override;
    void read_row(JSAMPLE* row) override;
    // Reads on to the image's end chunk, and nothing past it.
    void finish() override;

    // For libpng's callbacks.
    InputStream& in_;
    bool cut_ = false;  // the stream ended before the image did
    std::string reason_;
    // Follows the chunks through the bytes libpng has read.
    PngChunks chunks_;
    bool interlaced() const { return passes_ > 1; }
    bool rows_started_ = false;  // the header is read
    bool rows_done_ = false;     // libpng has given the last row

private:
    bool read_next_row(unsigned char* to);
    bool read_whole_image();
    void to_samples(const unsigned char* from, JSAMPLE* to) const;
    void failed();

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int channels_ = 0;  // as libpng hands them: gray, gray + alpha, RGB, RGBA
    bool wide_ = false;  // two bytes a sample
    bool alpha_ = false;
    std::size_t row_bytes_ = 0;
    int passes_ = 1;
    int32_t next_ = 0;
    bool stopped_ = false;  // the rows from here on are missing
    std::vector<unsigned char> raw_;
    std::unique_ptr<unsigned char[]> image_;  // interlaced only
    bool ended_ = false;      // the end chunk's header has been read
};
