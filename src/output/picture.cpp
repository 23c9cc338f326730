#include "output/picture.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/palette.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "output/color_renderer.h"
#include "output/html_writer.h"
#include "output/plain_renderer.h"
#include "output/symbol_renderer.h"

void write_rows(const CharGrid* grid, std::FILE* out)
{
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
