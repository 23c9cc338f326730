// How many cells of the grid make one character of the picture: one for a
// palette character, 1 x 2 for half blocks, 2 x 4 for braille dots. Each of
// them is a cell of a grid that many times wider and taller, made by the
// same rules.
#pragma once

#include <cstdint>

#include "config/settings.h"

struct CellShape {
    int32_t across = 1;
    int32_t down = 1;
};

constexpr CellShape cell_shape(Symbols symbols)
{
    switch (symbols) {
    case SYMBOLS_HALF: return {1, 2};
    case SYMBOLS_BRAILLE: return {2, 4};
    default: return {1, 1};
    }
}
