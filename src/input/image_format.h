// Telling an image's format by its first bytes, never by its name.
#pragma once

#include <cstdint>

#include "input/input_stream.h"

enum class ImageFormat {
    unknown,  // handed to the JPEG decoder, whose message says what it is not
    jpeg,
    png,
    gif,
    webp,
    pgm,
    ppm,
    // Recognised, not read.
    bmp,
    tiff,
    heif,
    avif,
    jpeg_xl,
};

// Reads the bytes that tell the format into the stream's head, where the
// decoder finds them. Only the signature of the one format the first byte
// can start is waited for (a JPEG is known after two bytes).
ImageFormat detect_format(InputStream& in);

// The format's name in messages.
const char* format_name(ImageFormat format);

// Whether grix reads the format.
bool format_is_read(ImageFormat format);

// Ends the process with status 1 once a decoder other than libjpeg has
// said why; the one exit of those decoders (the fuzz harnesses catch it).
[[noreturn]] void image_failed();

// Ends the process with one line for a format grix recognises and does not
// read: what it is, and what grix reads.
[[noreturn]] void refuse_format(ImageFormat format);

// The warning for a file cut short, naming its format; the rows that
// arrived are drawn and the rest is background.
void warn_cut_short(ImageFormat format);

// Ends the process for a damaged file the library refuses: one line naming
// the format and the reason.
[[noreturn]] void fail_damaged(ImageFormat format, const char* reason);

// Ends the process when a whole-image buffer of `bytes` for an image of
// width x height pixels would go beyond the memory cap; called before the
// buffer exists.
void check_image_memory(int64_t width, int64_t height, uint64_t bytes);
