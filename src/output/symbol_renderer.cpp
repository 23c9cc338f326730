#include "output/symbol_renderer.h"

#include <string>
#include <utility>

#include "grid/cell_shape.h"
#include "output/block_writer.h"
#include "output/color_renderer.h"

namespace {

// Upper half, lower half, both: U+2580, U+2584, U+2588.
constexpr std::string_view half_text[4] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr std::string_view half_xhtml[4] = {" ", "&#9600;", "&#9604;", "&#9608;"};

// U+2800 plus the dot bits, in UTF-8 and as "&#10240;" to "&#10495;".
struct BrailleTable {
    char text[256][3]{};
    char xhtml[256][8]{};

    constexpr BrailleTable()
    {
        for (int b = 0; b < 256; ++b) {
            text[b][0] = static_cast<char>(0xe2);
            text[b][1] = static_cast<char>(0xa0 | b >> 6);
            text[b][2] = static_cast<char>(0x80 | (b & 0x3f));
            const int code = 0x2800 + b;
            const char reference[8] = {'&',
                                       '#',
                                       static_cast<char>('0' + code / 10000),
                                       static_cast<char>('0' + code / 1000 % 10),
                                       static_cast<char>('0' + code / 100 % 10),
                                       static_cast<char>('0' + code / 10 % 10),
                                       static_cast<char>('0' + code % 10),
                                       ';'};
            for (int k = 0; k < 8; ++k)
                xhtml[b][k] = reference[k];
        }
    }
};
constexpr BrailleTable braille;

// The bit of the dot in column dx (0, 1) and row dy (0 to 3) of a braille
// character: dots 1 to 3 and 4 to 6 run down the columns, 7 and 8 below.
constexpr int braille_bit(int dx, int dy)
{
    return dy < 3 ? dx * 3 + dy : 6 + dx;
}

}  // namespace

std::string_view symbol_text(Symbols symbols, uint8_t dots)
{
    if (symbols == SYMBOLS_BRAILLE)
        return {braille.text[dots], 3};
    return half_text[dots & 3];
}

std::string_view symbol_xhtml(Symbols symbols, uint8_t dots)
{
    if (symbols == SYMBOLS_BRAILLE)
        return {braille.xhtml[dots], 8};
    return half_xhtml[dots & 3];
}

std::vector<uint8_t> grid_dots(const CharGrid* grid)
{
    const int w = grid->columns > 0 ? grid->columns : 0;
    const int h = grid->rows > 0 ? grid->rows : 0;
    const bool invert = settings.invert;
    std::vector<uint8_t> dots(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    auto line = [&](int y) { return grid->intensity.get() + grid_line_start(grid, y); };
    auto value = [&](double i) { return invert ? i : 1.0 - i; };
    if (!settings.dither) {
        for (int y = 0; y < h; ++y) {
            const float* row = line(y);
            uint8_t* out = dots.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x)
                out[x] = value(row[x]) >= 0.5;
        }
        return dots;
    }
    // Floyd-Steinberg, each row left to right: a cell's value is its own
    // plus the errors in the order they reach it, and its error goes 7/16
    // right, 3/16 down left, 5/16 down and 1/16 down right, in that order.
    std::vector<double> current(static_cast<std::size_t>(w));
    std::vector<double> next(static_cast<std::size_t>(w));
    if (h > 0) {
        const float* row = line(0);
        for (int x = 0; x < w; ++x)
            current[x] = value(row[x]);
    }
    for (int y = 0; y < h; ++y) {
        const bool below = y + 1 < h;
        if (below) {
            const float* row = line(y + 1);
            for (int x = 0; x < w; ++x)
                next[x] = value(row[x]);
        }
        // The share for the right neighbour stays in a register: it is the
        // last term that cell receives, so adding it as its value is read
        // is the same single rounded addition as adding it into the row.
        double from_left = 0.0;
        for (int x = 0; x < w; ++x) {
            const double v = x > 0 ? current[x] + from_left : current[x];
            const bool on = v >= 0.5;
            dots[static_cast<std::size_t>(y) * w + x] = on;
            const double error = on ? v - 1.0 : v;
            from_left = error * 7.0 / 16.0;
            if (below) {
                if (x > 0)
                    next[x - 1] += error * 3.0 / 16.0;
                next[x] += error * 5.0 / 16.0;
                if (x + 1 < w)
                    next[x + 1] += error * 1.0 / 16.0;
            }
        }
        std::swap(current, next);
    }
    return dots;
}

SymbolPicture symbol_picture(const CharGrid* grid)
{
    const Settings& s = settings;
    const CellShape shape = cell_shape(s.symbols);
    SymbolPicture picture;
    picture.symbols = s.symbols;
    const int w = grid->columns > 0 ? grid->columns : 0;
    const int h = grid->rows > 0 ? grid->rows : 0;
    picture.columns = w / shape.across;
    picture.rows = h / shape.down;
    const auto count = static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows);
    // Grid column and row of dot (dx, dy) of the character written at (cx, cy).
    auto grid_x = [&](int cx, int dx) {
        const int x = cx * shape.across + dx;
        return s.flip_x ? w - 1 - x : x;
    };
    auto grid_y = [&](int cy, int dy) {
        const int y = cy * shape.down + dy;
        return s.flip_y ? h - 1 - y : y;
    };
    auto cell_at = [&](int x, int y) {
        const int64_t at = grid_line_start(grid, y) + x;
        return SymbolCellValues{grid->intensity[at], grid->red[at], grid->green[at], grid->blue[at]};
    };

    const bool colored_halves = s.use_colors && s.symbols == SYMBOLS_HALF;
    if (!colored_halves) {
        const std::vector<uint8_t> on = grid_dots(grid);
        picture.dots.resize(count);
        for (int cy = 0; cy < picture.rows; ++cy)
            for (int cx = 0; cx < picture.columns; ++cx) {
                int bits = 0;
                for (int dy = 0; dy < shape.down; ++dy)
                    for (int dx = 0; dx < shape.across; ++dx) {
                        if (!on[static_cast<std::size_t>(grid_y(cy, dy)) * w + grid_x(cx, dx)])
                            continue;
                        bits |= s.symbols == SYMBOLS_BRAILLE ? 1 << braille_bit(dx, dy) : 1 << dy;
                    }
                picture.dots[static_cast<std::size_t>(cy) * picture.columns + cx] = static_cast<uint8_t>(bits);
            }
    }
    if (!s.use_colors)
        return picture;

    if (colored_halves) {
        picture.colors.resize(2 * count);
        for (int cy = 0; cy < picture.rows; ++cy)
            for (int cx = 0; cx < picture.columns; ++cx) {
                const std::size_t k = 2 * (static_cast<std::size_t>(cy) * picture.columns + cx);
                picture.colors[k] = cell_at(grid_x(cx, 0), grid_y(cy, 0));
                picture.colors[k + 1] = cell_at(grid_x(cx, 0), grid_y(cy, 1));
            }
        return picture;
    }
    // A braille character's colour: the mean of its dots' cells, summed
    // row by row in the grid's own order, so a flip only moves it.
    picture.colors.resize(count);
    for (int cy = 0; cy < picture.rows; ++cy)
        for (int cx = 0; cx < picture.columns; ++cx) {
            const int x0 = grid_x(cx, s.flip_x ? shape.across - 1 : 0);
            const int y0 = grid_y(cy, s.flip_y ? shape.down - 1 : 0);
            double sum[4] = {};
            for (int y = y0; y < y0 + shape.down; ++y)
                for (int x = x0; x < x0 + shape.across; ++x) {
                    const SymbolCellValues c = cell_at(x, y);
                    sum[0] += c.i;
                    sum[1] += c.r;
                    sum[2] += c.g;
                    sum[3] += c.b;
                }
            const double n = shape.across * shape.down;
            picture.colors[static_cast<std::size_t>(cy) * picture.columns + cx] = {
                static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n),
                static_cast<float>(sum[3] / n)};
        }
    return picture;
}

void render_symbols(const CharGrid* grid, std::FILE* out)
{
    if (grid->rows <= 0)
        return;
    const SymbolPicture picture = symbol_picture(grid);
    if (settings.use_colors) {
        render_symbols_colored(picture, out);
        return;
    }
    const bool xhtml = settings.html_output;
    const bool border = settings.border;
    BlockWriter writer(out);
    std::string line;
    for (int y = 0; y < picture.rows; ++y) {
        line.clear();
        if (border)
            line += '|';
        for (int x = 0; x < picture.columns; ++x) {
            const uint8_t dots = picture.dots[static_cast<std::size_t>(y) * picture.columns + x];
            line += xhtml ? symbol_xhtml(picture.symbols, dots) : symbol_text(picture.symbols, dots);
        }
        if (border)
            line += '|';
        line += '\n';
        writer.write(line.data(), line.size());
    }
    writer.flush();
}
