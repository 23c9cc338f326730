#pragma once

#include <cstdio>
#include <jpeglib.h>

// Verbose diagnostics; standard error only.
void report_dimensions(const jpeg_decompress_struct* cinfo);
void show_progress(const jpeg_decompress_struct* cinfo);
