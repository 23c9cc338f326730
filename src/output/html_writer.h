// The XHTML markup of grix's documents: the head and tail around the
// picture, and one span per cell for coloured output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "grid/char_grid.h"

// Everything up to and including the line that opens the preformatted block.
void html_write_prologue(int font_size, std::FILE* out);
void html_write_epilogue(std::FILE* out);

// One cell's span, put at dest, which must have room for html_cell_capacity
// bytes; returns the end of what was put there. The background is written
// only with --fill. Components outside 0..255 are clamped, so a colour is
// always six hex digits. A space and the markup characters stand as
// entities; every other byte, as itself.
inline constexpr std::size_t html_cell_capacity = 68;
char* html_format_cell(char* dest, char ch, int fg_red, int fg_green, int fg_blue, int bg_red, int bg_green,
                       int bg_blue);
// The same for a character given as the text the document holds in its
// place (an entity or a numeric character reference).
char* html_format_text_cell(char* dest, std::string_view text, int fg_red, int fg_green, int fg_blue, int bg_red,
                            int bg_green, int bg_blue);
// A half-block character: U+2580 in the upper colour on the lower colour,
// or where the two are alike a space in both.
inline constexpr std::size_t html_half_capacity = 72;
char* html_format_halves(char* dest, int upper_red, int upper_green, int upper_blue, int lower_red, int lower_green,
                         int lower_blue);
// Ends a row of spans; no line feed follows.
inline constexpr char html_line_break[] = "<br/>";

// What the document holds in place of a character of a UTF-8 palette: the
// markup characters as entities (a space in a span as "&nbsp;"), anything
// beyond ASCII as a numeric character reference.
std::string html_character(char32_t code, bool in_span);

// The plain rows inside a document or fragment. A --chars palette may hold
// "&", "<" or ">", which are written as entities so the markup stays
// well-formed; spaces stay spaces inside the preformatted block.
void html_render_plain(const CharGrid* grid, int last_index, std::FILE* out);
