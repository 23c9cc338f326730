// What every libFuzzer harness shares: settings taken from the first bytes
// of an input, a sink for the picture, and errors that end one input
// instead of the whole run.
//
// The decoders end the process on a broken file; in the harnesses alone
// their exits throw instead: libjpeg's error exit (the link wraps
// jpeg_std_error) and image_failed, the other decoders' one exit (the
// link wraps it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "fuzz/fuzz_options.h"
#include "input/convert.h"
#include "input/image_source.h"
#include "input/input_stream.h"
#include "support/argument_vector.h"

struct DecoderError {};

// Defined here, not inline: each harness is one translation unit.
extern "C" [[noreturn]] void __wrap__Z12image_failedv()
{
    throw DecoderError{};
}

// Keeps every allocation far below the fuzzer's memory limit and every
// input's time short: the grid grows with the image's aspect ratio and the
// time with its pixels, so both are bounded here.
inline constexpr int32_t max_fuzz_side = 2048;

inline void choose_fuzz_settings(const uint8_t* data, std::size_t size)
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

inline std::FILE* fuzz_sink()
{
    static std::FILE* null = std::fopen("/dev/null", "wb");
    return null;
}

// A source that refuses images beyond max_fuzz_side, once their size is known.
class BoundedSource final : public ImageSource {
public:
    explicit BoundedSource(std::unique_ptr<ImageSource> inner) : inner_(std::move(inner)) {}
    void start() override
    {
        inner_->start();
        if (inner_->width > max_fuzz_side || inner_->height > max_fuzz_side)
            throw DecoderError{};
        width = inner_->width;
        height = inner_->height;
        samples = inner_->samples;
        orientation = inner_->orientation;
        output_sized = inner_->output_sized;
    }
    void read_row(JSAMPLE* row) override { inner_->read_row(row); }
    void finish() override { inner_->finish(); }

private:
    std::unique_ptr<ImageSource> inner_;
};

// One input: the settings bytes, then the rest through the source that
// `open` makes for the stream.
template <typename Open>
int fuzz_one_input(const uint8_t* data, std::size_t size, Open open)
{
    if (size <= fuzz_option_bytes)
        return 0;
    choose_fuzz_settings(data, size);
    std::vector<unsigned char> bytes(data + fuzz_option_bytes, data + size);
    std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!in)
        return 0;
    try {
        InputStream stream(in);
        BoundedSource source(open(stream));
        convert_image(source, fuzz_sink());
    } catch (const DecoderError&) {
    }
    std::fclose(in);
    return 0;
}
