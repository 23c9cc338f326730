#pragma once

#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

// Verbose diagnostics; standard error only.
void report_dimensions(const jpeg_decompress_struct* cinfo);
// The same for a source shown at another size than decoded (turned).
void report_dimensions(int32_t width, int32_t height, int components);
void show_progress(const jpeg_decompress_struct* cinfo);
// The bar after `done` of `total` rows.
void show_progress(uint32_t done, uint32_t total);
