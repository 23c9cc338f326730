// libFuzzer harness: arbitrary bytes through the real decode, grid and
// render path, with settings taken from the first bytes of the input.
//
// libjpeg's standard error manager ends the process; here alone its error
// exit is replaced (the link wraps jpeg_std_error) by one that throws, so
// one broken input does not end the whole run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "config/command_line.h"
#include "config/settings.h"
#include "input/convert.h"
#include "fuzz/fuzz_options.h"
#include "support/argument_vector.h"

namespace {

struct DecoderError {};

void throwing_error_exit(j_common_ptr)
{
    throw DecoderError{};
}

// Thousands of warnings per input would only slow the run down.
void silent_output_message(j_common_ptr) {}

// Keeps every allocation far below the fuzzer's memory limit: the grid
// grows with the image's aspect ratio, so both are bounded here.
constexpr JDIMENSION max_side = 2048;
constexpr long max_memory = 64L << 20;

void choose_settings(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> args = fuzz_options(data, size);
    args.insert(args.begin(), "grix");
    args.push_back("image");
    ArgumentVector argv(std::move(args));

    settings = Settings{};
    parse_command_line(argv.count(), argv.data());
    // The parser points these into the arguments, which are about to go.
    settings.output_path = "-";
    settings.html_title = "fuzz";
}

std::FILE* sink()
{
    static std::FILE* null = std::fopen("/dev/null", "wb");
    return null;
}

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
    if (cinfo->image_width > max_side || cinfo->image_height > max_side)
        throw DecoderError{};
    cinfo->mem->max_memory_to_use = max_memory;
    return __real_jpeg_start_decompress(cinfo);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size <= fuzz_option_bytes)
        return 0;
    choose_settings(data, size);
    std::vector<unsigned char> bytes(data + fuzz_option_bytes, data + size);
    std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!in)
        return 0;
    try {
        convert_jpeg(in, sink());
    } catch (const DecoderError&) {
    }
    std::fclose(in);
    return 0;
}

}  // extern "C"
