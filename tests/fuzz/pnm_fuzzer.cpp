// libFuzzer harness for the PGM/PPM reader alone: the bytes after the
// settings go straight to it, past detection (its first two bytes stand
// for the magic number detection has read, the third picks gray or colour).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_harness.h"
#include "input/pnm_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const ImageFormat format = size > fuzz_option_bytes && data[fuzz_option_bytes] % 2 ? ImageFormat::ppm : ImageFormat::pgm;
    return fuzz_one_input(data, size, [format](InputStream& stream) {
        return std::make_unique<PnmSource>(stream, format);
    });
}
