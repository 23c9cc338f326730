// libFuzzer harness: arbitrary bytes through format detection and the
// real decode, grid and render path, with settings taken from the first
// bytes of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "fuzz/fuzz_harness.h"

namespace {

void throwing_error_exit(j_common_ptr)
{
    throw DecoderError{};
}

// Thousands of warnings per input would only slow the run down.
void silent_output_message(j_common_ptr) {}

constexpr long max_memory = 64L << 20;

}  // namespace

extern "C" {

jpeg_error_mgr* __real_jpeg_std_error(jpeg_error_mgr* error);
boolean __real_jpeg_start_decompress(j_decompress_ptr cinfo);

jpeg_error_mgr* __wrap_jpeg_std_error(jpeg_error_mgr* error)
{
    __real_jpeg_std_error(error);
    error->error_exit = throwing_error_exit;
    error->output_message = silent_output_message;
    return error;
}

boolean __wrap_jpeg_start_decompress(j_decompress_ptr cinfo)
{
    if (cinfo->image_width > max_fuzz_side || cinfo->image_height > max_fuzz_side)
        throw DecoderError{};
    cinfo->mem->max_memory_to_use = max_memory;
    return __real_jpeg_start_decompress(cinfo);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return fuzz_one_input(data, size, [](InputStream& stream) { return open_source(stream); });
}

}  // extern "C"
