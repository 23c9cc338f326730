// Pictures drawn with half blocks or braille dots: each character stands
// for 1 x 2 or 2 x 4 cells of the grid.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "grid/char_grid.h"

// A cell's values as the colour rules read them.
struct SymbolCellValues {
    float i = 0, r = 0, g = 0, b = 0;
};

// The characters of a picture in the order they are written, the flips
// applied: the grid mirrored as a whole, so each character's dots or
// halves are mirrored as well.
struct SymbolPicture {
    Symbols symbols = SYMBOLS_HALF;
    int columns = 0;
    int rows = 0;
    // Per character: for braille the dot bits (dot k of Unicode's numbering
    // at bit k - 1), for half blocks bit 0 the upper half, bit 1 the lower.
    std::vector<uint8_t> dots;
    // With colours, per character: for half blocks the upper half's cell
    // then the lower half's, for braille the mean of its eight dots' cells.
    std::vector<SymbolCellValues> colors;
};

// Whether a grid cell's dot is on: its intensity, after --invert, is at
// least one half; with --dither after adding the error diffused to it.
// One byte per cell of the grid, row-major.
std::vector<uint8_t> grid_dots(const CharGrid* grid);

// The picture of a grid made with the shape of settings.symbols.
SymbolPicture symbol_picture(const CharGrid* grid);

// The text of a character: UTF-8 for a terminal, or what an XHTML
// document holds in its place (a numeric character reference, a space as
// a space).
std::string_view symbol_text(Symbols symbols, uint8_t dots);
std::string_view symbol_xhtml(Symbols symbols, uint8_t dots);

// The rows of a grid made for half blocks or braille, as the settings ask.
void render_symbols(const CharGrid* grid, std::FILE* out);
