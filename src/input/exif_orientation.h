// The one EXIF field grix reads: how the stored picture is turned.
#pragma once

#include <cstddef>
#include <cstdint>

// Orientation 1 to 8 from the contents of an APP1 marker (the bytes after
// its length field, starting "Exif\0\0"). Anything absent, malformed or out
// of range gives 1, the picture as stored. Reads nothing outside the block.
int exif_orientation(const unsigned char* data, std::size_t size);
