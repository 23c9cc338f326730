#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "grid/char_grid.h"

struct SymbolPicture;

// The averaged grid with colour: ANSI escape sequences of the chosen colour
// depth, or one XHTML span per cell with --html. Needs the grid's colour
// arrays.
void render_colored(const CharGrid* grid, int last_index, std::FILE* out);
// The bytes of the line buffer render_colored takes for that many columns.
uint64_t colored_line_bytes(int32_t columns);

// The same with each palette character given as its text: for a UTF-8
// palette, in the bytes the output holds in its place.
void render_colored_glyphs(const CharGrid* grid, int last_index, const std::vector<std::string>& glyphs,
                           std::FILE* out);

// Half blocks or braille with colour, in the format render_colored would
// choose.
void render_symbols_colored(const SymbolPicture& picture, std::FILE* out);

// The entry of xterm's 256-colour table, 16 to 255, nearest to the colour
// (components 0..255) by squared distance; a tie goes to the lower index.
int xterm_color_index(int r, int g, int b);
