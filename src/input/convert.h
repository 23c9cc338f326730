#pragma once

#include <cstdio>

#include "input/stream_rest.h"

// Decodes one JPEG from `in` and writes its picture to `out`. Decoder
// errors end the process through libjpeg's standard error manager. With
// `rest`, the decoding starts with the bytes it holds, and leaves there
// those it read past the image's end.
void convert_jpeg(std::FILE* in, std::FILE* out, StreamRest* rest = nullptr);
