// Lines the grid stores once are formatted once and written again, equal
// cells of a line are formatted once, and the bytes go out in blocks. This
// renders random grids with shared lines and runs of equal cells, and wants
// the bytes of the same lines stored one by one, of a plain reference and of
// every cell rendered on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "grid/char_grid.h"
#include "output/picture.h"
#include "output/plain_renderer.h"
#include "output_fixture.h"
#include "support/grid_cells.h"

namespace {

std::string rendered(const CharGrid& grid)
{
    return capture([&](std::FILE* out) { write_rows(&grid, out); });
}

// The plain rows written out directly, one cell after another.
std::string plain_reference(const CharGrid& grid)
{
    const int last_index = static_cast<int>(std::strlen(settings.palette)) - 1;
    std::string text;
    for (int y = 0; y < grid.rows; ++y) {
        const int line = settings.flip_y ? grid.rows - 1 - y : y;
        if (settings.border)
            text += '|';
        for (int x = 0; x < grid.columns; ++x) {
            const int column = settings.flip_x ? grid.columns - 1 - x : x;
            int k = palette_step(grid.intensity[static_cast<std::size_t>(line * grid.columns + column)], last_index);
            if (!settings.invert)
                k = last_index - k;
            text += settings.palette[k];
        }
        if (settings.border)
            text += '|';
        text += '\n';
    }
    return text;
}

// Every cell on its own, as a grid of one cell, so no cell can take the
// bytes of another. A cell of 256 or 24-bit colour alone is its codes, its
// character and a reset; on a line the codes of a cell that has those of
// the cell before are left out, and the reset comes once at the end.
std::string cell_by_cell(const CharGrid& grid)
{
    const bool own_colors = !settings.html_output && settings.color_depth != COLORS_8;
    const std::string line_end = settings.html_output ? "<br/>" : "\n";
    const std::string reset = "\x1b[0m";
    const Settings saved = settings;
    settings.flip_x = settings.flip_y = settings.border = 0;
    std::string text;
    for (int y = 0; y < grid.rows; ++y) {
        const int line = saved.flip_y ? grid.rows - 1 - y : y;
        if (saved.border)
            text += '|';
        std::string in_force;
        for (int x = 0; x < grid.columns; ++x) {
            const int64_t at = grid_line_start(&grid, line) + (saved.flip_x ? grid.columns - 1 - x : x);
            std::string cell =
                rendered(make_grid(1, 1, {{grid.intensity[at], grid.red[at], grid.green[at], grid.blue[at]}}));
            cell.resize(cell.size() - line_end.size());
            if (own_colors) {
                const std::string codes = cell.substr(0, cell.size() - 1 - reset.size());
                const char ch = cell[codes.size()];
                cell = codes == in_force ? std::string(1, ch) : codes + ch;
                in_force = codes;
            }
            text += cell;
        }
        if (own_colors && grid.columns > 0)
            text += reset;
        if (saved.border)
            text += '|';
        text += line_end;
    }
    settings = saved;
    return text;
}

}  // namespace

TEST(SharedLines, SameBytesAsEveryLineStoredInItself)
{
    std::mt19937 random(6);
    for (int round = 0; round < 200; ++round) {
        settings = Settings{};
        settings.use_colors = round % 3 != 0;
        settings.color_depth = static_cast<ColorDepth>(round / 3 % 3);
        settings.html_output = round % 2;
        settings.fill_background = round % 5 == 1;
        settings.grayscale_colors = round % 7 == 3;
        settings.flip_x = round % 4 == 1;
        settings.flip_y = round % 4 >= 2;
        settings.border = round % 6 == 5;
        settings.invert = round % 9 != 4;
        if (round % 11 == 10)
            std::strcpy(settings.palette, " <&>");

        const int w = static_cast<int>(random() % 40);
        const int h = 1 + static_cast<int>(random() % 30);
        const auto cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        CharGrid shared;
        shared.columns = w;
        shared.rows = h;
        shared.stored_line = std::make_unique<int32_t[]>(static_cast<std::size_t>(h));
        for (auto* array : {&shared.intensity, &shared.red, &shared.green, &shared.blue}) {
            *array = std::make_unique<float[]>(cells + 1);
            for (std::size_t k = 0; k < cells; ++k)
                (*array)[k] = std::uniform_real_distribution<float>(-0.1f, 1.1f)(random);
        }
        // Runs of equal cells, as enlarging makes them, and cells equal to
        // the one before in all values but one.
        for (std::size_t k = 1; k < cells; ++k) {
            const auto kind = random() % 4;
            if (kind >= 2)
                continue;
            const auto different = kind == 1 ? random() % 4 : 4;
            unsigned index = 0;
            for (auto* array : {&shared.intensity, &shared.red, &shared.green, &shared.blue})
                if (index++ != different)
                    (*array)[k] = (*array)[k - 1];
        }
        // Runs of lines share the cells of their first; the stored copies of
        // the others hold noise that must not be shown.
        for (int i = 0; i < h; ++i)
            shared.stored_line[i] = i > 0 && random() % 3 != 0 ? shared.stored_line[i - 1] : i;

        CharGrid separate;
        separate.columns = w;
        separate.rows = h;
        for (auto [from, to] : {std::pair{&shared.intensity, &separate.intensity}, {&shared.red, &separate.red},
                                {&shared.green, &separate.green}, {&shared.blue, &separate.blue}}) {
            const std::vector<float> line_by_line = grid_cells(shared, from->get());
            *to = std::make_unique<float[]>(cells + 1);
            std::copy(line_by_line.begin(), line_by_line.end(), to->get());
        }
        const std::string where = "round " + std::to_string(round) + ", " + std::to_string(w) + "x" + std::to_string(h);
        const std::string text = rendered(shared);
        ASSERT_EQ(text, rendered(separate)) << where;
        if (!settings.use_colors && !settings.html_output) {
            ASSERT_EQ(text, plain_reference(separate)) << where;
        }
        if (settings.use_colors) {
            ASSERT_EQ(text, cell_by_cell(shared)) << where;
        }
    }
}
