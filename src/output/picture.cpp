#include "output/picture.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "config/palette.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "output/color_renderer.h"
#include "output/html_writer.h"
#include "output/plain_renderer.h"
#include "output/symbol_renderer.h"

bool picture_reads_runs()
{
    if (settings.symbols != SYMBOLS_ASCII)
        return false;
    // The colour output, and plain rows of a palette of bytes (which the
    // plain renderer lays out for XHTML too).
    return settings.use_colors || !palette_characters(settings.palette).utf8;
}

void write_rows(const CharGrid* grid, std::FILE* out)
{
    assert(grid->run_count == 0 || picture_reads_runs());
    if (settings.symbols != SYMBOLS_ASCII) {
        render_symbols(grid, out);
        return;
    }
    const PaletteCharacters chars = palette_characters(settings.palette);
    const int last_index = chars.count - 1;
    if (chars.utf8) {
        std::vector<std::string> glyphs;
        for (int k = 0; k < chars.count; ++k)
            glyphs.push_back(settings.html_output ? html_character(chars.code[k], settings.use_colors != 0)
                                                  : std::string(chars.text(settings.palette, k)));
        if (settings.use_colors)
            render_colored_glyphs(grid, last_index, glyphs, out);
        else
            render_plain_glyphs(grid, last_index, glyphs, out);
        return;
    }
    if (settings.use_colors)
        render_colored(grid, last_index, out);
    else if (settings.html_output)
        html_render_plain(grid, last_index, out);
    else
        render_plain(grid, last_index, out);
}

uint64_t picture_bytes(int32_t columns, int32_t rows)
{
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    const auto times = [](uint64_t a, uint64_t b) { return b > 0 && a > most / b ? most : a * b; };
    const uint64_t w = columns > 0 ? static_cast<uint64_t>(columns) : 0;
    const uint64_t h = rows > 0 ? static_cast<uint64_t>(rows) : 0;
    // A line of the widest cells any renderer writes: a coloured cell, or a
    // character of up to 16 bytes (a UTF-8 glyph, an XHTML entity), with
    // its frame bars and line end.
    const uint64_t line = std::max(colored_line_bytes(columns), times(w, 16) + 16);
    if (settings.symbols != SYMBOLS_ASCII) {
        // The whole picture's dots, one a cell of the grid, and per
        // character its dot bits and two cells' values; rows of errors
        // for dithering.
        const CellShape shape = cell_shape(settings.symbols);
        const uint64_t grid_columns = times(w, static_cast<uint64_t>(shape.across));
        const uint64_t cells = times(grid_columns, times(h, static_cast<uint64_t>(shape.down)));
        const uint64_t characters = times(w, h);
        const uint64_t per_character = 1 + 2 * sizeof(SymbolCellValues);
        uint64_t bytes = cells;
        for (const uint64_t part : {times(characters, per_character), times(grid_columns, 2 * sizeof(double)), line})
            bytes = bytes > most - part ? most : bytes + part;
        return bytes;
    }
    if (!settings.use_colors && settings.html_output && std::strpbrk(settings.palette, "&<>")) {
        // The rows in a memory stream, which may have grown to twice their
        // size, and their escaped copy, each byte up to 5 ("&amp;").
        return times(times(w + 3, h), 2 + 5);
    }
    return line;
}

void write_picture(const CharGrid* grid, std::FILE* out)
{
    const Settings& s = settings;
    if (s.clear_screen)
        std::fputs("\x1b[2J\x1b[0;0H", out);
    const bool document = s.html_output && !s.html_raw;
    if (document)
        html_write_prologue(s.html_font_size, out);
    // The frame is as wide as the characters, whatever each stands for.
    const int columns = grid->columns / cell_shape(s.symbols).across;
    if (s.border)
        print_frame_line(columns, out);
    write_rows(grid, out);
    if (s.border)
        print_frame_line(columns, out);
    if (document)
        html_write_epilogue(out);
}
