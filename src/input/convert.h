#pragma once

#include <cstdio>
#include <memory>

#include "input/image_source.h"
#include "input/input_stream.h"
#include "input/stream_rest.h"

// Decodes one image from `in` and writes its picture to `out`. Decoder
// errors end the process. With `rest`, the decoding starts with the bytes
// it holds, and leaves there those it read past the image's end.
void convert_jpeg(std::FILE* in, std::FILE* out, StreamRest* rest = nullptr);

// The conversion of one image from a source not yet started: its rows
// through the grid, then the picture, then the rest of the image read.
void convert_image(ImageSource& source, std::FILE* out);

// The source for the format the stream's first bytes tell; ends the
// process for a format grix recognises and does not read.
std::unique_ptr<ImageSource> open_source(InputStream& stream);
