/*
 * Splits a palette text into characters, first as UTF-8 and, when that fails or finds nothing
 * beyond ASCII, again as single bytes. palette_characters moves on by the length utf8_sequence
 * returns, and the second way overwrites what the first recorded. The text may hold at most
 * palette_capacity bytes, which apply_option checks before storing it.
 */
#include "config/palette.h"

#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at p (of at most `left`
// bytes) and its code point; 0 when it is not one: a stray continuation
// byte, a cut or overlong sequence, a surrogate or a value past U+10FFFF.
int utf8_sequence(const unsigned char* p, std::size_t left, char32_t& code)
{
    const unsigned char c = p[0];
    int length = 0;
    char32_t least = 0;
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // 0xc0 and 0xc1 could only begin overlong forms, so they fall through to 0.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        least = 0x80;
        code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        least = 0x800;
        code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        least = 0x10000;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(length))
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: c3 a9 gives 3, then 3 << 6 | 0x29 = 0xe9.
        code = code << 6 | (p[k] & 0x3f);
    }
    // e0 80 80 decodes to 0, below the least of 0x800 for three bytes, and is refused.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

PaletteCharacters palette_characters(const char* text)
{
    PaletteCharacters chars;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t size = std::strlen(text);
    bool valid = true;
    bool multibyte = false;
    int count = 0;
    for (std::size_t at = 0; at < size && valid;) {
        char32_t code = 0;
        const int length = utf8_sequence(bytes + at, size - at, code);
        valid = length > 0;
        multibyte = multibyte || length > 1;
        if (valid) {
            chars.start[count] = static_cast<uint16_t>(at);
            chars.code[count] = code;
            ++count;
            at += static_cast<std::size_t>(length);
        }
    }
    chars.utf8 = valid && multibyte;
    if (chars.utf8) {
        chars.count = count;
        // The end mark lets text() measure the last character like the others.
        chars.start[count] = static_cast<uint16_t>(size);
        return chars;
    }
    chars.count = static_cast<int>(size);
    for (std::size_t k = 0; k <= size; ++k)
        chars.start[k] = static_cast<uint16_t>(k);
    for (std::size_t k = 0; k < size; ++k)
        chars.code[k] = bytes[k];
    return chars;
}
