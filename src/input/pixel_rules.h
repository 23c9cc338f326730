// The rules every format's samples follow on their way to the grid, so that
// the same pixels give the same picture whatever their container.
#pragma once

#include <cstdint>

#include "config/settings.h"

// A sample of maximum value `maxval` (1 to 65535) as the nearest 8-bit
// value: (v x 255 + floor(maxval / 2)) div maxval. Exact in 32 bits:
// 65535 x 255 + 32767 < 2^32.
constexpr uint8_t scale_sample(uint32_t v, uint32_t maxval)
{
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// What a transparent pixel shows: the background the picture is drawn on,
// black on a dark terminal (--invert, the default), white otherwise.
inline uint8_t background_sample()
{
    return settings.invert ? 0 : 255;
}

// Colour c of alpha a over background bg, all 8-bit:
// (c x a + bg x (255 - a) + 127) div 255.
constexpr uint8_t composite(uint32_t c, uint32_t a, uint32_t bg)
{
    return static_cast<uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}
