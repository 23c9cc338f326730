// libFuzzer harness for the WebP reader alone, past detection: the bytes
// after the settings are the file, signature included.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_harness.h"
#include "input/webp_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return fuzz_one_input(data, size, [](InputStream& stream) { return std::make_unique<WebpSource>(stream); });
}
