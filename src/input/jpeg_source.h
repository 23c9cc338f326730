// JPEG through libjpeg: everything JPEG-specific stays here (the guarded
// source, DCT scaling for --fast-decode, the scan limit, the memory cap on
// libjpeg's buffers, the APP1 EXIF block, the library's messages).
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include "input/decode_guard.h"
#include "input/image_source.h"
#include "input/input_stream.h"

// Has the header reader keep the first APP1 block that starts "Exif\0\0"
// in cinfo->marker_list, and skip every other APP1 block unstored. Called
// before jpeg_read_header.
void keep_exif_block(jpeg_decompress_struct* cinfo);

// The EXIF orientation of the image whose header was just read, from the
// block kept for it (1 when there is none).
int saved_exif_orientation(const jpeg_decompress_struct* cinfo);

// libjpeg's standard error manager may end the process from inside the
// library, which is why everything the picture needs is written through
// stdio (flushed by exit).
class JpegSource final : public ImageSource {
public:
    // The stream's head, read to tell the format, comes first.
    explicit JpegSource(InputStream& in);
    ~JpegSource() override;
    JpegSource(const JpegSource&) = delete;
    JpegSource& operator=(const JpegSource&) = delete;

    void start() override;
    void read_row(JSAMPLE* row) override;
    void finish() override;

    jpeg_decompress_struct cinfo{};
    DecodeGuard guard;

private:
    jpeg_error_mgr error_{};
    InputStream& in_;
};
