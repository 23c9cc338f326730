#pragma once

#include <cstdio>

// Decodes one JPEG from `in` and writes its picture to `out`. Decoder
// errors end the process through libjpeg's standard error manager.
void convert_jpeg(std::FILE* in, std::FILE* out);
