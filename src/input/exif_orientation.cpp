#include "input/exif_orientation.h"

#include <cstring>

namespace {

constexpr unsigned char exif_header[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t tiff_header_size = 8;
constexpr std::size_t ifd_entry_size = 12;
constexpr uint16_t orientation_tag = 0x0112;
constexpr uint16_t type_short = 3;

// The TIFF block after the EXIF header, read in its own byte order. Every
// read is checked against the end; offsets come from the file and are
// widened first so that no sum of them can wrap.
struct TiffReader {
    const unsigned char* data;
    uint64_t size;
    bool big_endian;

    bool fits(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }

    uint16_t u16(uint64_t offset) const
    {
        const unsigned char* p = data + offset;
        return big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }

    uint32_t u32(uint64_t offset) const
    {
        const uint32_t a = u16(offset), b = u16(offset + 2);
        return big_endian ? a << 16 | b : b << 16 | a;
    }
};

}  // namespace

int exif_orientation(const unsigned char* data, std::size_t size)
{
    if (data == nullptr || size < sizeof exif_header + tiff_header_size ||
        std::memcmp(data, exif_header, sizeof exif_header) != 0)
        return 1;
    TiffReader tiff{data + sizeof exif_header, size - sizeof exif_header, false};
    if (tiff.data[0] == 'M' && tiff.data[1] == 'M')
        tiff.big_endian = true;
    else if (!(tiff.data[0] == 'I' && tiff.data[1] == 'I'))
        return 1;
    if (tiff.u16(2) != 42)
        return 1;

    // Only the first directory describes the main picture (the next one is
    // the thumbnail's), so no chain of offsets is followed and none can loop.
    const uint64_t ifd = tiff.u32(4);
    if (!tiff.fits(ifd, 2))
        return 1;
    const uint64_t entries = tiff.u16(ifd);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = ifd + 2 + i * ifd_entry_size;
        if (!tiff.fits(entry, ifd_entry_size))
            return 1;
        if (tiff.u16(entry) != orientation_tag)
            continue;
        // A single SHORT sits in the first two bytes of the value field.
        if (tiff.u16(entry + 2) != type_short || tiff.u32(entry + 4) != 1)
            return 1;
        const int value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}
