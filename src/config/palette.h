// The characters of the --chars= palette. A text that is valid UTF-8 and
// holds at least one multi-byte character has one character per UTF-8
// sequence; any other text has one per byte, as it always had.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/settings.h"

struct PaletteCharacters {
    int count = 0;
    bool utf8 = false;
    // Where character k starts in the text; start[count] is the text's length.
    uint16_t start[palette_capacity + 1] = {};
    // Character k's code point (its byte value in a palette of bytes).
    char32_t code[palette_capacity] = {};

    std::string_view text(const char* palette, int k) const
    {
        return {palette + start[k], static_cast<std::size_t>(start[k + 1] - start[k])};
    }
};

PaletteCharacters palette_characters(const char* text);
