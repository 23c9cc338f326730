// libFuzzer harness for the EXIF orientation reader: arbitrary APP1
// contents, copied into an allocation of their exact size so that any read
// past the end is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> block(data, data + size);
    const int orientation = exif_orientation(block.data(), block.size());
    if (orientation < 1 || orientation > 8)
        std::abort();
    return 0;
}
