// In a file of its own so that the fuzz harnesses, whose link wraps it,
// catch every call, those from image_format.cpp included.
#include <cstdlib>

#include "input/image_format.h"

void image_failed()
{
    std::exit(1);
}
