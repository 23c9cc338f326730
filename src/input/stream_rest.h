#pragma once

#include <vector>

// Bytes read from a stream past the end of the image decoded from it: the
// start of whatever the stream holds next. A stream that is read again
// keeps them beside it, so that its next image starts at the byte after
// the previous one's end. Never more than one 4096-byte read block.
using StreamRest = std::vector<unsigned char>;
